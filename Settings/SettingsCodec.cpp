#include "Settings/SettingsCodec.h"

#include <cstring>

namespace tessaly::settings {

QTextCodec* systemCodec() {
  if (QTextCodec* codec = QTextCodec::codecForName("System")) return codec;
  return QTextCodec::codecForLocale();
}

QTextCodec* utf8Codec() { return QTextCodec::codecForName("UTF-8"); }

void applyCodec(QSettings& settings, Codec codec) {
  settings.setIniCodec(codec == Codec::Utf8 ? utf8Codec() : systemCodec());
}

QByteArray toSystem(const QString& text) { return systemCodec()->fromUnicode(text); }

QString fromSystem(const char* text, size_t maxLen) {
  return text ? systemCodec()->toUnicode(text, static_cast<int>(strnlen(text, maxLen))) : QString();
}

bool copyToField(char* field, size_t size, const QString& text) {
  if (field == nullptr || size == 0) return false;
  memset(field, 0, size);
  QByteArray bytes = toSystem(text);
  const size_t room = size - 1;
  const bool whole = static_cast<size_t>(bytes.size()) <= room;
  if (!whole) {
    // Every character takes at least one byte, so no more than room
    // characters can fit: start from those and drop whole characters from the
    // end, so that a cut never leaves half a multi-byte character behind. The
    // work stays bounded by the field, however long the text.
    QString shorter = text.left(static_cast<int>(qMin(room, static_cast<size_t>(text.size()))));
    if (!shorter.isEmpty() && shorter.at(shorter.size() - 1).isHighSurrogate()) shorter.chop(1);
    bytes = toSystem(shorter);
    while (!shorter.isEmpty() && static_cast<size_t>(bytes.size()) > room) {
      int drop = 1;
      if (shorter.size() >= 2 && shorter.at(shorter.size() - 1).isLowSurrogate() &&
          shorter.at(shorter.size() - 2).isHighSurrogate())
        drop = 2;
      shorter.chop(drop);
      bytes = toSystem(shorter);
    }
  }
  const size_t n = qMin(static_cast<size_t>(bytes.size()), room);
  memcpy(field, bytes.constData(), n);
  return whole;
}

}  // namespace tessaly::settings
