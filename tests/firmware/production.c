/* A production image for the ATmega328P as avr-gcc links one: code and
 * .data's initial values in the flash, a calibration table in the EEPROM
 * (EEMEM), the fuses (FUSES: the factory's, the EEPROM kept through Chip
 * Erase, brown-out at 2.7 V), the lock bits (LOCKBITS: the boot section
 * locked against SPM) and the signature, each in its own section of the ELF
 * file. */
#include <avr/eeprom.h>
#include <avr/io.h>
#include <avr/signature.h>
#include <stdint.h>

FUSES = {
    .low = LFUSE_DEFAULT,
    .high = HFUSE_DEFAULT & FUSE_EESAVE,
    .extended = FUSE_BODLEVEL0 & FUSE_BODLEVEL2,
};
LOCKBITS = BLB1_MODE_3;

uint8_t EEMEM calibration[4] = {0x11, 0x22, 0x33, 0x44};
volatile uint16_t counter = 0x1234;

int main(void) {
  DDRB = 1 << PB5;
  for (;;) {
    PINB = 1 << PB5;
    counter += eeprom_read_byte(&calibration[counter & 3]);
  }
}
