// The unit's commands: everything the program sends to the Crossam2 and
// everything it relies on in the unit's answers, in one place.
//
// Principles of operation. All commands are plain text. The unit ends each
// line it sends with CR LF. Only the first two characters of a reply line are
// ever compared ("Ok", "GO"), apart from the read command's Ng reply, which
// must be the four characters "Ng\r\n" exactly. Flow control is XON/XOFF in
// both directions; the serial driver does it (line/driver.h: XON, XOFF).
//
//   exchange          the program sends                 the unit answers
//   fire an entry     CR, key code, CR; after the       nothing is read
//                     pause one more CR
//   connection probe  "c\r", then "/c\r"                lines; one that begins
//                                                       with "Ok" ends the wait
//   device phrase     the 20-byte phrase, right after   nothing is read
//                     that "Ok"
//   initialisation    nothing until the unit says GO;   "GO" (the user pressed
//                     then 115 bytes of init_image      REC and POWER, then F14)
//                     and 141 bytes of 0xFF
//   read a key        "/r K\r"                          "Ng\r\n" (not used), or
//                                                       a line whose first two
//                                                       characters are n in
//                                                       hexadecimal, a second
//                                                       line, n groups of four
//                                                       characters (the first
//                                                       two are one data item)
//   write a key       "/w K n\r" (n in decimal); after  a line beginning "Ok"
//                     the unit's Ok each item as its    before the items and
//                     two characters and CR             another after them
//
// K is a key number: two decimal numbers joined by a comma, 0 to 5 and 0 to
// 40 ("%d,%d"), 246 keys in all.
#pragma once

#include <cstdint>

namespace keytimer::unit {

// Firing a schedule entry: fire_key_code sends CR, the code, CR through
// my_fputs (so the debug echo and the slow pause apply); after the entry's
// pause the timer sends the closing CR with fire_closing_cr.
// fire_key_code sends the three in one write (bytes one by one in slow
// mode); 1, or the result of the send that failed.
inline constexpr char fire_lead[] = "\r";
inline constexpr char fire_tail[] = "\r";
inline constexpr char fire_closing[] = "\r";
std::int16_t fire_key_code(const char* code);
// The timer's wait to the PC clock's until_ns, the entry's second, with its
// firing armed to go at that instant (my_fputs_at_deadline): 2 when it
// went (*sent_at_ns, if given: when, on the PC clock); 1 when the wait ended
// without it, and fire_key_code then fires; RS_LOST. With `closed` (an
// entry with no pause) the closing CR goes too, as soon as the firing is on
// the wire, when the unit said nothing meanwhile: *closed says whether it
// went, and when not the timer sends it with fire_closing_cr.
std::int16_t fire_key_code_at(const char* code, std::int64_t until_ns,
                              std::int64_t* sent_at_ns = nullptr, bool* closed = nullptr);
std::int16_t fire_closing_cr();

// The connection probes, sent in this order by crossam2Init.
inline constexpr char probe_first[] = "c\r";
inline constexpr char probe_second[] = "/c\r";

// The device phrase: a slash, 18 printable ASCII characters and CR. The
// default is the phrase the unit is known to take; C2_DEVICE_PHRASE (the 19
// visible characters) replaces it. Never printed or logged.
inline constexpr int DEVICE_PHRASE_LEN = 20;
inline constexpr char default_device_phrase[] = "/XE Pondwinter FOB.\r";
// True when `text` holds the visible part of a device phrase: exactly 19
// characters, a slash and 18 printable ASCII characters (blank to tilde).
bool is_device_phrase_text(const char* text);

// The replies compared.
inline constexpr char reply_ok[] = "Ok";      // the start of a line
inline constexpr char reply_go[] = "GO";      // one pair of received bytes
inline constexpr char reply_ng[] = "Ng\r\n";  // a whole line, exactly
// A line beginning with "Ok" (what follows does not matter; "OK" is not Ok).
bool is_ok_line(const char* line);
// The two bytes are G and O, in this order.
bool is_go_pair(const char* pair);
// The line is exactly "Ng\r\n".
bool is_ng_reply(const char* line);

// The initialisation block: init_image, then INIT_FILL_COUNT bytes of
// INIT_FILL, 256 bytes in all.
inline constexpr int INIT_IMAGE_LEN = 115;
inline constexpr int INIT_FILL_COUNT = 141;
inline constexpr std::uint8_t INIT_FILL = 0xFF;
extern const std::uint8_t init_image[INIT_IMAGE_LEN];

// Reading and writing a key's data (printf formats: key number; key number
// and the count in decimal). Each data item of a write goes as its two
// characters followed by item_end.
inline constexpr char read_command[] = "/r %s\r";
inline constexpr char write_command[] = "/w %s %d\r";
inline constexpr char item_end = '\r';

// Key numbers: "%d,%d", the first 0 to KEY_FIRST_MAX, the second 0 to
// KEY_SECOND_MAX, the second running fastest in key number order.
inline constexpr int KEY_FIRST_MAX = 5;
inline constexpr int KEY_SECOND_MAX = 40;
inline constexpr int KEY_COUNT = (KEY_FIRST_MAX + 1) * (KEY_SECOND_MAX + 1);  // 246
inline constexpr int KEYNUM_LEN = 8;  // the key number buffer, 7 characters at most
// True when `text` names a key of the unit: two decimal numbers joined by a
// comma, 0 to 5 and 0 to 40, without leading zeros, signs or blanks.
bool is_key_number(const char* text);

}  // namespace keytimer::unit
