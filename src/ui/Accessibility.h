// What a screen reader is told of controls whose Qt class does not say what they are: the
// main window is a frame (a plain top-level widget would be a "filler"), the player a
// panel, the cover a picture, the updates picture a button. Qt's own classes (labels, the
// list, the text boxes, buttons, the slider) keep the roles Qt gives them.
#pragma once

#include <QAccessible>

class QWidget;

namespace tunivox {

// Gives `widget` the role; takes effect for widgets whose own class has no accessible
// interface of Qt's (plain QWidget subclasses). Installs the program's interface factory on
// first use, before any screen reader has asked about the widget.
void setAccessibleRole(QWidget* widget, QAccessible::Role role);

} // namespace tunivox
