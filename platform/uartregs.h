/*
 * The SoC's 16550-compatible UART: registers 4 bytes apart, accessed as 32-bit words. Plain
 * #defines, for the assembler and for platform/uart.h.
 */
#ifndef PLATFORM_UARTREGS_H
#define PLATFORM_UARTREGS_H

#define UART_THR 0x00      /* transmit holding register: the character in bits 7..0 */
#define UART_LSR 0x14      /* line status register */
#define UART_LSR_THRE 0x20 /* LSR: transmit holding register empty */

#endif
