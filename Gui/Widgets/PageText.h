#pragma once
// Texts painted on a full-screen page at a place of the page's own design,
// kept on the page whatever the language makes of their length.

#include <QRect>
#include <QString>

class QPainter;

// The least distance of a page text from the page's left and right edges.
constexpr int kPageTextMargin = 10;

// Paints text with its baseline at y and its start at x, inside the page less
// the margin each side: a text that would run past the right margin moves
// left until it ends there; one wider than that room wraps within it, its
// first line where the baseline asked. The rectangle the text took.
QRect DrawTextOnPage(QPainter* painter, const QRect& page, int x, int y, const QString& text);
