/*
 * Coprocessor 0 register numbers (select 0). Plain #defines, for the assembler; write
 * CP0_REG(CP0_STATUS) for the register operand.
 */
#ifndef PLATFORM_CP0REGS_H
#define PLATFORM_CP0REGS_H

#define CP0_COUNT 9
#define CP0_COMPARE 11
#define CP0_STATUS 12
#define CP0_CAUSE 13
#define CP0_CONFIG 16
#define CP0_WATCHLO 18
#define CP0_WATCHHI 19

#define CP0_REG_(n) $##n
#define CP0_REG(n) CP0_REG_(n)

#endif
