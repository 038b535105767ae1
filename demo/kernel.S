/*
 * Demo kernel: prints one line on the UART with the address it runs at, the a0-a3 it was entered
 * with and CP0 Status and Config as it found them, then halts in a branch to itself.
 *
 *   Demo kernel at 80060000: a0=... a1=... a2=... a3=... status=... config=...
 *
 * Position-independent: every address it uses is found from its run address.
 */
#include "loader/layout.h"

#include "platform/cp0regs.h"
#include "platform/uartregs.h"

#define VALUE_MARK '@' /* in the line's text: the next value, as 8 hexadecimal digits */

    .set noreorder
    .set noat

    .section .text.entry, "ax", @progbits
    .globl demo_start
    .type demo_start, @function
demo_start:
    /* Over the line's text and the value table; ra = the run address of the text. */
    bal     start
     nop

line:
    .asciz  "Demo kernel at @: a0=@ a1=@ a2=@ a3=@ status=@ config=@\n"

    .balign 4
values:
    .space  7 * 4

start:
    /* What the line shows, in its order, into the value table. */
    addiu   $s2, $ra, values - line
    addiu   $t0, $ra, demo_start - line
    sw      $t0, 0($s2)
    sw      $a0, 4($s2)
    sw      $a1, 8($s2)
    sw      $a2, 12($s2)
    sw      $a3, 16($s2)
    mfc0    $t0, CP0_REG(CP0_STATUS)
    sw      $t0, 20($s2)
    mfc0    $t0, CP0_REG(CP0_CONFIG)
    sw      $t0, 24($s2)

    /* s1 = next character of the line, s2 = next value, s3 = the UART. */
    move    $s1, $ra
    li      $s3, UART_BASE

next_char:
    lbu     $a0, 0($s1)
    beqz    $a0, halt
     addiu  $s1, $s1, 1
    li      $t0, VALUE_MARK
    beq     $a0, $t0, print_value
     li     $t0, '\n'
    bne     $a0, $t0, 1f
     nop
    bal     put_char
     nop
    li      $a0, '\r'
1:  bal     put_char
     nop
    b       next_char
     nop

print_value:
    /* The next value, most significant digit first. */
    lw      $s4, 0($s2)
    addiu   $s2, $s2, 4
    li      $s5, 8
2:  srl     $a0, $s4, 28
    sll     $s4, $s4, 4
    sltiu   $t0, $a0, 10
    bnez    $t0, 3f
     addiu  $a0, $a0, '0'
    addiu   $a0, $a0, 'a' - '0' - 10
3:  bal     put_char
     addiu  $s5, $s5, -1
    bnez    $s5, 2b
     nop
    b       next_char
     nop

halt:
    b       halt
     nop

/* Sends a0 once the transmit holding register is empty. Uses t0. */
put_char:
    lw      $t0, UART_LSR($s3)
    andi    $t0, $t0, UART_LSR_THRE
    beqz    $t0, put_char
     nop
    jr      $ra
     sw     $a0, UART_THR($s3)

    .size demo_start, . - demo_start
