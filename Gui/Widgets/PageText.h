#pragma once
// Texts painted on a full-screen page at a place of the page's own design,
// kept on the page whatever the language makes of their length.

#include <QRect>
#include <QtGlobal>
#include <QString>
#include <functional>

class QPainter;

// The least distance of a page text from the page's left and right edges.
constexpr int kPageTextMargin = 10;

// The smallest type a page's text takes, in points: a text that would need a
// smaller one to fit goes onto more lines instead.
constexpr qreal kLeastPagePoints = 12;

// Paints text with its baseline at y and its start at x, inside the page less
// the margin each side: a text that would run past the right margin moves
// left until it ends there; one wider than that room wraps within it, its
// first line where the baseline asked. The rectangle the text took.
QRect DrawTextOnPage(QPainter* painter, const QRect& page, int x, int y, const QString& text);

// The nearest place for box on the page where clear(place) holds, on a grid of
// half its height down and up and small steps across, moving down before up
// and along the line before across it; at least kPageTextMargin from the
// page's left and right edges. False (box itself given) when there is none.
bool NearestClearPlace(const QRect& box, const QRect& page, const std::function<bool(const QRect&)>& clear,
                       QRect& place);

// The least gap between two texts on one line of a page, so that they never
// read as one line of words.
constexpr int kPageTextSpacing = 24;
