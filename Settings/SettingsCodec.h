#pragma once
// Text codecs of the settings files and bounded copies of settings texts into
// fixed character fields.
//
// Qt 5 has no codec named "System": the system codec is the locale's codec,
// which start-up also installs for C strings. Every settings object names the
// codec it reads and writes with.

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QTextCodec>
#include <cstddef>

namespace tessaly::settings {

QTextCodec* systemCodec();
QTextCodec* utf8Codec();

// Opens an INI settings object on path with the given codec.
enum class Codec { System, Utf8 };
void applyCodec(QSettings& settings, Codec codec);

// The text's bytes in the system codec (the codec for C strings).
QByteArray toSystem(const QString& text);
// At most maxLen bytes of text are taken, so an unterminated field is safe.
QString fromSystem(const char* text, size_t maxLen = static_cast<size_t>(-1));

// Copies text, converted with the system codec, into field (size bytes):
// cut at a character boundary to size - 1 bytes, always terminated, the rest
// of the field cleared. Returns false when the text had to be cut.
bool copyToField(char* field, size_t size, const QString& text);

}  // namespace tessaly::settings
