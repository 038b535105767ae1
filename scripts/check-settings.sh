#!/bin/sh
# Checks the build settings before anything is built.
#
#   check-settings.sh CPP NAME=value...
#
# NAME is one of the layout settings (LINK_ADDRESS, LOAD_ADDRESS, KERNEL_LOAD_ADDRESS, UART_BASE,
# STACK_SIZE), VERSION or PAYLOAD. Silent with status 0 when every rule holds; otherwise prints one
# line naming the setting, its value and the rule, and exits 1. The layout rules are those of
# include/loader/layout.h, evaluated by the preprocessor CPP with the settings defined.
set -u

cpp=$1
shift
top=$(cd "$(dirname "$0")/.." && pwd)

refuse() {
    printf '%s\n' "$*"
    exit 1
}

# The version is printed in the banner's notice, "Version <VERSION>" and a line end: one line of at
# most 256 characters, taken by the format engine as plain text.
notice_limit=256
notice_extra=9

defines=""
for arg; do
    name=${arg%%=*}
    value=${arg#*=}
    case $name in
    LINK_ADDRESS | LOAD_ADDRESS | KERNEL_LOAD_ADDRESS | UART_BASE | STACK_SIZE)
        case $value in
        0[xX]*)
            digits=${value#0[xX]}
            case $digits in "" | *[!0-9a-fA-F]*) refuse "$name=$value: not a number (decimal, or hexadecimal with 0x)" ;; esac
            [ ${#digits} -le 8 ] || refuse "$name=$value: more than 32 bits"
            ;;
        "" | *[!0-9]*) refuse "$name=$value: not a number (decimal, or hexadecimal with 0x)" ;;
        0?*) refuse "$name=$value: a leading zero would make it octal; write it in decimal or with 0x" ;;
        *) [ ${#value} -le 10 ] && [ "$value" -le 4294967295 ] || refuse "$name=$value: more than 32 bits" ;;
        esac
        defines="$defines -D$name=$value"
        ;;
    VERSION)
        case $value in
        *%*) refuse "VERSION=$value: holds a '%', which the banner's format engine would take as a conversion" ;;
        esac
        nl='
'
        cr=$(printf '\r')
        case $value in
        *"$nl"* | *"$cr"*) refuse "VERSION: holds a line end; the version notice is one line" ;;
        esac
        [ $((${#value} + notice_extra)) -le $notice_limit ] ||
            refuse "VERSION: ${#value} characters; the notice \"Version <VERSION>\\n\" holds at most $notice_limit, so VERSION at most $((notice_limit - notice_extra))"
        ;;
    PAYLOAD)
        [ -z "$value" ] && continue
        [ -e "$value" ] || refuse "PAYLOAD=$value: no such file"
        [ -f "$value" ] || refuse "PAYLOAD=$value: not a regular file"
        [ -r "$value" ] || refuse "PAYLOAD=$value: not readable"
        ;;
    *) refuse "check-settings: unknown setting $name" ;;
    esac
done

# The layout rules: the first #error of layout.h names the setting; the macros it mentions are
# shown with their values.
# shellcheck disable=SC2086
if ! errors=$("$cpp" -undef -nostdinc -I"$top/include" $defines -dM -x c "$top/include/loader/layout.h" 2>&1 >/dev/null); then
    message=$(printf '%s\n' "$errors" | sed -n 's/.*#error "\(.*\)"$/\1/p' | head -n 1)
    [ -n "$message" ] || refuse "CROSS_COMPILE: $cpp cannot check the layout settings: $errors"
    name=${message%%:*}
    rule=${message#*: }
    values=$("$cpp" -undef -nostdinc -I"$top/include" $defines -dM -x c "$top/include/loader/layout.h" 2>/dev/null |
        sed -n 's/^#define \([A-Z0-9_]*\) \([0-9][0-9A-Fa-fx]*\)$/\1 \2/p')
    for word in $(printf '%s\n' "$rule" | tr -c 'A-Z0-9_' '\n' | sort -u); do
        value=$(printf '%s\n' "$values" | sed -n "s/^$word //p")
        [ -n "$value" ] && [ "$word" != "$name" ] && rule=$(printf '%s\n' "$rule" | sed "s/\\b$word\\b/$word=$value/")
    done
    current=$(printf '%s\n' "$values" | sed -n "s/^$name //p")
    refuse "$name=$current: $rule"
fi
exit 0
