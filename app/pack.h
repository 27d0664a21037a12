#pragma once

// Showing and hiding a child the way the window's layout rules want it: a
// hidden child leaves its container's stack, and a child shown again joins
// the end of the stack (before a trailing stretch that keeps a row's
// children to its left), not the place it had before.

class QBoxLayout;
class QWidget;

// Places `child` at the end of `box` and shows it; a child already placed
// stays where it is.
void pack(QBoxLayout* box, QWidget* child, int stretch = 0);

// Takes `child` out of `box` and hides it; a child not placed is left alone.
void unpack(QBoxLayout* box, QWidget* child);

bool is_packed(const QBoxLayout* box, const QWidget* child);
