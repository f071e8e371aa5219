/* A firmware that keeps its unit's serial number in EEPROM, a placeholder
   of 0xFFFFFFFF until meldotub --serial eeprom:0:4 puts each unit's own
   there: it prints the number on USART0 in decimal and stops. */
#include <avr/eeprom.h>
#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>

uint32_t EEMEM serial = 0xFFFFFFFF;

static void put(char c) {
  while (!(UCSR0A & (1 << UDRE0))) {
  }
  UDR0 = c;
}

int main(void) {
  UBRR0 = 0;
  UCSR0B = 1 << TXEN0;
  uint32_t value = eeprom_read_dword(&serial);
  char digits[10];
  uint8_t count = 0;
  do {
    digits[count++] = (char)('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count != 0) put(digits[--count]);
  put('\n');
  cli();
  sleep_mode();
  return 0;
}
