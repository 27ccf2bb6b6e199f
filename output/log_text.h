// Machine texts in log lines: control bytes shown as '?', so that a name cannot forge a line or
// drive a terminal. Bytes from 0x80 up stay: they are letters in the service's code page.
#pragma once

#include <cstddef>

inline void MaskControlBytes(char* pText, std::size_t nText) {
    for (std::size_t i = 0; i < nText; ++i) {
        unsigned char b = static_cast<unsigned char>(pText[i]);
        if (b < 0x20 || b == 0x7F) {
            pText[i] = '?';
        }
    }
}
