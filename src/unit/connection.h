// Connecting to the unit and initialising it.
//
// crossam2Init opens the conversation: it can open the port, empties the
// receive ring (driver path), sends the probes "c\r" and "/c\r", reads lines
// until one begins with "Ok" (each read with its own time-out) and then sends
// the device phrase. c2init walks the user through the unit's initialisation
// mode: it waits for "GO" and sends the 256-byte initialisation block.
//
// The device phrase is a setting (run_settings.device_phrase) with the unit's
// usual phrase as its default. load_device_phrase takes it from a service's
// credential (the file phrase, else phrase-all, in $CREDENTIALS_DIRECTORY)
// or else from the environment variable C2_DEVICE_PHRASE when that is set;
// the phrase is never printed or logged, in debug mode neither.
#pragma once

#include <cstdint>

namespace keytimer {

// Reads the phrase (the 19 visible characters: a slash and 18 printable
// ASCII characters; the CR is added) into run_settings: from the credential
// file phrase or phrase-all in $CREDENTIALS_DIRECTORY (one line end may
// follow it; a missing or empty file, or one of a line end only, is no
// phrase), else from C2_DEVICE_PHRASE. A bad value, or a credential that
// cannot be read, is refused with a message naming where it came from (the
// value is not shown): false, and the run ends with status 1. The run
// sequence calls it once at its start, before anything is sent; crossam2Init
// calls it itself when that has not happened.
bool load_device_phrase();

// Opens the port when `open` is non-zero, empties the ring, probes the unit
// and sends the device phrase. 1 when the unit answered Ok (always in test
// mode), 0 when a reply line timed out, -1 when the conversation could not
// be had, after its message (the device phrase refused, the line refused or
// gone): trying again would not help.
std::int16_t crossam2Init(std::int16_t open);

// The interactive initialisation: waits for "GO", sends the 256-byte block.
// 1, or 0 when the block could not go out (the unit held it back with XOFF
// for more than 10 seconds, or the line went away).
std::int16_t c2init();

}  // namespace keytimer
