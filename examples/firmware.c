/*
 * Sample firmware for meldotub: a tiny sine-wave music box for the ATmega8.
 *
 * Timer1 runs 10-bit fast PWM on OC1A (PB1); its overflow interrupt is the
 * audio sample clock (8 MHz / 1024 = 7812.5 Hz) and steps a phase
 * accumulator through a 1024-entry sine table kept in flash. Put an RC
 * low-pass filter and a small speaker on PB1. The LED on PB0 toggles on
 * every note and the UART (9600 8N1) prints the name of each note played.
 *
 * The tables are computed by the compiler at build time, so the source stays
 * short while the image still holds a few KiB of real data.
 */
#include <avr/io.h>
#include <avr/interrupt.h>
#include <avr/pgmspace.h>
#include <util/atomic.h>
#include <math.h>
#include <stdint.h>

#ifndef F_CPU
#define F_CPU 8000000UL
#endif
#define BAUD        9600UL
#define SAMPLE_RATE (F_CPU / 1024.0)    /* 10-bit PWM period */
#define EIGHTH      1800u               /* samples per eighth note */
#define GAP         200u                /* silence between notes */
#define PWM_MID     512u

/* One full sine period, 10-bit samples. */
#define S(i)     ((uint16_t)(511.5 + 511.5 * __builtin_sin((i) * (2.0 * M_PI / 1024))))
#define R4(i)    S(i), S((i) + 1), S((i) + 2), S((i) + 3)
#define R16(i)   R4(i), R4((i) + 4), R4((i) + 8), R4((i) + 12)
#define R64(i)   R16(i), R16((i) + 16), R16((i) + 32), R16((i) + 48)
#define R256(i)  R64(i), R64((i) + 64), R64((i) + 128), R64((i) + 192)
static const uint16_t sine[1024] PROGMEM = {
    R256(0), R256(256), R256(512), R256(768)
};

/* Phase increments for MIDI notes 48..95 (C3..B6), 16-bit accumulator. */
#define LOW_NOTE 48
#define INC(n)   ((uint16_t)(440.0 * __builtin_pow(2.0, ((n) - 69) / 12.0) * 65536.0 / SAMPLE_RATE + 0.5))
#define OCT(n)   INC(n), INC((n) + 1), INC((n) + 2), INC((n) + 3), INC((n) + 4),  \
                 INC((n) + 5), INC((n) + 6), INC((n) + 7), INC((n) + 8),          \
                 INC((n) + 9), INC((n) + 10), INC((n) + 11)
static const uint16_t note_inc[48] PROGMEM = { OCT(48), OCT(60), OCT(72), OCT(84) };

static const char note_names[] PROGMEM = "C C#D D#E F F#G G#A A#B ";

/* The tune: MIDI note (0 = rest) and length in eighths, ended by 0,0. */
static const uint8_t tune[] PROGMEM = {
    64, 2, 64, 2, 65, 2, 67, 2, 67, 2, 65, 2, 64, 2, 62, 2,
    60, 2, 60, 2, 62, 2, 64, 2, 64, 3, 62, 1, 62, 4,
    64, 2, 64, 2, 65, 2, 67, 2, 67, 2, 65, 2, 64, 2, 62, 2,
    60, 2, 60, 2, 62, 2, 64, 2, 62, 3, 60, 1, 60, 4,
    0, 4,
    0, 0
};

static const char banner[] PROGMEM =
    "\r\nmeldotub sample: ATmega8 sine music box\r\n"
    "audio on PB1 (10-bit PWM), LED on PB0\r\n";

static volatile uint16_t phase_inc;     /* 0 = silence */
static volatile uint16_t samples_left;

ISR(TIMER1_OVF_vect)
{
    static uint16_t phase;

    if (phase_inc) {
        phase += phase_inc;
        OCR1A = pgm_read_word(&sine[phase >> 6]);
    } else {
        phase = 0;
        OCR1A = PWM_MID;
    }
    if (samples_left)
        samples_left--;
}

static void uart_putc(char c)
{
    while (!(UCSRA & _BV(UDRE)))
        ;
    UDR = c;
}

static void uart_puts_P(const char *s)
{
    char c;

    while ((c = pgm_read_byte(s++)))
        uart_putc(c);
}

static void uart_note(uint8_t note)
{
    const char *name = &note_names[(note % 12) * 2];
    char sharp = pgm_read_byte(name + 1);

    uart_putc(pgm_read_byte(name));
    if (sharp != ' ')
        uart_putc(sharp);
    uart_putc('0' + note / 12 - 1);
    uart_putc(' ');
}

/* Sound (or silence) for the given number of samples, then return. */
static void play(uint16_t inc, uint16_t samples)
{
    ATOMIC_BLOCK(ATOMIC_RESTORESTATE) {
        phase_inc = inc;
        samples_left = samples;
    }
    for (;;) {
        uint16_t left;

        ATOMIC_BLOCK(ATOMIC_RESTORESTATE) {
            left = samples_left;
        }
        if (!left)
            break;
    }
}

int main(void)
{
    DDRB = _BV(PB0) | _BV(PB1);

    /* UART: 9600 8N1, transmit only. */
    UBRRH = (uint8_t)((F_CPU / (16 * BAUD) - 1) >> 8);
    UBRRL = (uint8_t)(F_CPU / (16 * BAUD) - 1);
    UCSRB = _BV(TXEN);
    UCSRC = _BV(URSEL) | _BV(UCSZ1) | _BV(UCSZ0);

    /* Timer1: fast PWM 10-bit, clear OC1A on match, no prescaler. */
    OCR1A = PWM_MID;
    TCCR1A = _BV(COM1A1) | _BV(WGM11) | _BV(WGM10);
    TCCR1B = _BV(WGM12) | _BV(CS10);
    TIMSK = _BV(TOIE1);
    sei();

    uart_puts_P(banner);
    for (;;) {
        const uint8_t *p = tune;
        uint8_t note, len;

        while ((len = pgm_read_byte(p + 1))) {
            note = pgm_read_byte(p);
            p += 2;
            if (note >= LOW_NOTE && note < LOW_NOTE + 48) {
                PORTB ^= _BV(PB0);
                uart_note(note);
                play(pgm_read_word(&note_inc[note - LOW_NOTE]), len * EIGHTH - GAP);
                play(0, GAP);
            } else {
                play(0, len * EIGHTH);
            }
        }
        uart_puts_P(PSTR("\r\n"));
    }
}
