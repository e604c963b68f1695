// Deciphering of what a machine of the maker's protocol sends.
#include "fuzz_input.h"
#include "util/cipher.h"
#include "util/error.h"
#include "util/text.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = FuzzText(data, size);
    try {
        cipher::DecriptarTexto(text);
    } catch (const MeltrixError&) {
    }
    try {
        // Whatever deciphers enciphers back to what was deciphered (both ends trim the text).
        const QString plain = cipher::Decriptar(text);
        if (plain == text::Trim(plain) && cipher::Decriptar(cipher::Encriptar(plain)) != plain) std::abort();
    } catch (const MeltrixError&) {
    }
    return 0;
}
