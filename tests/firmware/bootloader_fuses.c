/* A bootloader-sized firmware for the ATmega328P that carries its fuses and
 * lock bits as avr-libc lets a firmware carry them: linked at the boot
 * section's start, with an external crystal (lfuse 0xFF), BOOTRST and
 * BOOTSZ for a boot section of 2 KiB (hfuse HFUSE, 0xDA by default) and the
 * boot section locked against SPM (lock 0x0F). */
/* avr/io.h brings avr/fuse.h and avr/lock.h in, for the part's fuse bytes. */
#include <avr/io.h>

#ifndef HFUSE
#define HFUSE 0xDA
#endif

FUSES = {.low = 0xFF, .high = HFUSE, .extended = 0xFD};
LOCKBITS = 0x0F;

int main(void) {
  DDRB = 1 << PB5;
  for (;;) PINB = 1 << PB5;
}
