/* A firmware that keeps a counter in EEPROM with an initial value, as
   avr-libc's <avr/eeprom.h> documents: it prints the counter on USART0 in
   three digits and stops. Run from the flash and EEPROM a bit stream leaves,
   it prints 042 only if the stream wrote the EEPROM too. */
#include <avr/eeprom.h>
#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>

uint8_t EEMEM counter = 42;

static void put(char c) {
  while (!(UCSR0A & (1 << UDRE0))) {
  }
  UDR0 = c;
}

int main(void) {
  UBRR0 = 0;
  UCSR0B = 1 << TXEN0;
  uint8_t value = eeprom_read_byte(&counter);
  put('0' + value / 100);
  put('0' + value / 10 % 10);
  put('0' + value % 10);
  put('\n');
  cli();
  sleep_mode();
  return 0;
}
