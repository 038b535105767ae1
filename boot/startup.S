/*
 * startup: the image's first instruction, entered by the boot monitor wherever it put the image,
 * in kernel mode, with its four arguments in a0-a3.
 *
 * Sets up coprocessor 0, moves the image to its link address when it runs anywhere else and
 * makes the copy visible to instruction fetch, zeroes the state area, sets the stack and jumps to
 * boot_main at its link address. Uses no stack, calls nothing and never writes a0-a3, which
 * boot_main receives unchanged. Until the final jump it runs at the run address, so every branch
 * before it is PC-relative and the link-time values below serve only as addresses of the copy's
 * destination, the cache range, the state area and the stack.
 *
 * The global labels mark the phases, for a debugger and for measuring them: startup_copy the copy
 * loop's head, startup_sync, startup_zero and startup_enter where the cache work, the zeroing and
 * the jump to boot_main begin.
 */
#include "loader/layout.h"
#include "platform/cacheops.h"
#include "platform/cp0regs.h"

#define STATUS_SET 0x10000000   /* CU0 */
#define STATUS_CLEAR_BITS 5     /* Status bits 4..0: KSU, ERL, EXL, IE */
#define CONFIG_K0_BITS 3        /* Config bits 2..0 */
#define CONFIG_K0_WRITEBACK 3   /* cacheable, non-coherent, write-back */

    .set noreorder
    .set noat

    .section .text.entry, "ax", @progbits
    .globl startup
    .type startup, @function
startup:
    /* Watchpoint 0 disarmed; Cause cleared: IP1, IP0, IV, WP, DC. */
    mtc0    $zero, CP0_REG(CP0_WATCHLO)
    mtc0    $zero, CP0_REG(CP0_WATCHHI)
    mtc0    $zero, CP0_REG(CP0_CAUSE)

    /* Kernel mode with interrupts off: CU0 set; KSU, ERL, EXL, IE clear; the rest kept. */
    mfc0    $t0, CP0_REG(CP0_STATUS)
    li      $t1, STATUS_SET
    or      $t0, $t0, $t1
    ins     $t0, $zero, 0, STATUS_CLEAR_BITS
    mtc0    $t0, CP0_REG(CP0_STATUS)
    ehb

    /* kseg0 write-back cacheable: Config.K0 = 3, the rest kept. */
    mfc0    $t0, CP0_REG(CP0_CONFIG)
    ins     $t0, $zero, 0, CONFIG_K0_BITS
    ori     $t0, $t0, CONFIG_K0_WRITEBACK
    mtc0    $t0, CP0_REG(CP0_CONFIG)

    /* Timer from zero: Count and Compare cleared, which also drops a pending timer interrupt. */
    mtc0    $zero, CP0_REG(CP0_COUNT)
    mtc0    $zero, CP0_REG(CP0_COMPARE)
    ehb

    /* Position probe: t2 = displacement, run address minus link address (mod 2^32). */
    la      $t2, probe
    bal     probe
     nop
probe:
    subu    $t2, $ra, $t2
    /* t3 = _state_start: the end of the copy and of the cache range, the start of the zeroing. */
    lui     $t3, %hi(_state_start)
    beqz    $t2, startup_zero
     addiu  $t3, $t3, %lo(_state_start)

    /* Image at its link address: words from the run address up to _state_start, ascending. */
    la      $t0, _image_start
    addu    $t1, $t0, $t2
    .globl  startup_copy
startup_copy:
    lw      $t4, 0($t1)
    addiu   $t0, $t0, 4
    sw      $t4, -4($t0)
    bne     $t0, $t3, startup_copy
     addiu  $t1, $t1, 4

    /* Copy visible to instruction fetch: per line of the destination, D written back and
       invalidated, then I invalidated; one sync after the last line. The range's ends are line
       boundaries already: the link address by the layout's rules, _state_start by the link layout. */
    .globl  startup_sync
startup_sync:
    la      $t0, _image_start
sync_line:
    cache   Hit_Writeback_Inv_D, 0($t0)
    addiu   $t0, $t0, CACHE_LINE_SIZE
    bne     $t0, $t3, sync_line
     cache  Hit_Invalidate_I, -CACHE_LINE_SIZE($t0)
    sync

    .globl  startup_zero
startup_zero:
    /* State area: every word from _state_start up to _state_end, STATE_SIZE behind, zero. */
    addiu   $t0, $t3, STATE_SIZE
zero_word:
    addiu   $t3, $t3, 4
    bne     $t3, $t0, zero_word
     sw     $zero, -4($t3)

    /* Stack: sp below the first routine's argument area at the stack top. */
    la      $sp, _stack_top - STACK_ARG_AREA

    /* Boot flow at its link address, a0-a3 as the boot monitor passed them. */
    .globl  startup_enter
startup_enter:
    la      $t9, boot_main
    jr      $t9
     nop

    .size startup, . - startup
