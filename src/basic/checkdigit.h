// The check digit of a number that people type: its decimal digits are
// weighted by the digits of a weight number from the right and summed, and
// the digit that brings the sum to a multiple of the modulus is the check.
// The weights, modulus and mode come from CHECKDIGIT ("weights[:modulus
// [:mode]]") on first use unless SetCheckFactor set the weights first.
#pragma once

#include <cstdint>

extern "C" {

// The check digit 0..9 of n; -1 for a negative n, for a check that is not a
// single digit, or for a modulus that is not positive.
int32_t CheckDigit(int32_t n);
// Sets the weights; CHECKDIGIT is then not read.
void SetCheckFactor(int32_t weights);

}  // extern "C"

// Forgets the parameters so that the next CheckDigit reads CHECKDIGIT again
// (for tests).
void resetCheckDigit();
