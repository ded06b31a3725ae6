#pragma once
// The scramble under which serverconfig.dat keeps passwords. It only keeps a
// password from being read at a glance; it is the file's format, not a cipher.

#include <cstddef>

// Size of the buffers that callers pass to the password scramble.
constexpr size_t kPasswdBufferSize = 300;

// Writes the scrambled form of password into out (outSize bytes, 300 by
// convention), terminated. A password too long for out is cut so that the
// scrambled form and its terminator fit.
void EncodePasswd(const char* password, char* out, size_t outSize = kPasswdBufferSize);
// Undoes EncodePasswd into out (outSize bytes), terminated; returns the
// length of the password.
int DecodePasswd(const char* stored, char* out, size_t outSize = kPasswdBufferSize);
