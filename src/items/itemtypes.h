// The type() numbers of the board's item classes, so that qgraphicsitem_cast
// tells them apart without RTTI. The numbers live only in memory (board files
// store kinds by name), so they may be renumbered freely.
//
// A class that others derive from owns a range: its own number is the first of
// the range and its subclasses take numbers inside it. A cast to such a base is
// specialised next to the class (see castToItemRange) to accept the whole range;
// casts to final classes use Qt's plain comparison of type().
//
//   UserType + 1                 GroupItem
//   UserType + 0x100 ... 0x1ff   MovableImageItem and everything derived from it:
//       0x100 ... 0x10f          pictures with pixels (still, animated)
//       0x110 ... 0x1ff          items drawn from vectors (text, later strokes,
//                                shapes, tables)
#pragma once

#include <QGraphicsItem>

namespace ItemType {

// QGraphicsItem::type() answers UserType itself for classes without their own
// number, so ours start above it.
inline constexpr int Group = QGraphicsItem::UserType + 1;

inline constexpr int MovableFirst = QGraphicsItem::UserType + 0x100;
inline constexpr int MovableLast = QGraphicsItem::UserType + 0x1ff;

inline constexpr int Image = MovableFirst;
inline constexpr int AnimatedImage = MovableFirst + 1;

inline constexpr int Text = MovableFirst + 0x10;
// 0x11 and 0x12 are kept for strokes and shapes.
inline constexpr int Table = MovableFirst + 0x13;

constexpr bool inRange(int type, int first, int last)
{
    return type >= first && type <= last;
}

} // namespace ItemType

// The body of a qgraphicsitem_cast to a base class that owns a type range.
template<class T, class Source>
inline T castToItemRange(Source *item, int first, int last)
{
    return item && ItemType::inRange(item->type(), first, last) ? static_cast<T>(item) : nullptr;
}

namespace ItemType {

// Items drawn from vectors on the board: freehand strokes and shapes.
inline constexpr int Draw = MovableFirst + 0x11;
inline constexpr int Annotation = MovableFirst + 0x12;

} // namespace ItemType
