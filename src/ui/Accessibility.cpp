/*
 * Stores the role as a dynamic property on the widget, which the accessibility factory reads back
 * when Qt asks for that widget's interface.
 */
#include "ui/Accessibility.h"

#include <QAccessibleWidget>
#include <QVariant>
#include <QWidget>

namespace tunivox {

namespace {
constexpr char RoleProperty[] = "tunivoxAccessibleRole";

QAccessibleInterface* roleFactory(const QString&, QObject* object) {
    if (!object || !object->isWidgetType())
        return nullptr;
    const QVariant role = object->property(RoleProperty);
    // Null lets Qt go on to its other factories, so widgets without the property keep their usual
    // interface.
    if (!role.isValid())
        return nullptr;
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Role(role.toInt()));
}
} // namespace

void setAccessibleRole(QWidget* widget, QAccessible::Role role) {
    static const bool installed = [] {
        QAccessible::installFactory(roleFactory);
        return true;
    }();
    Q_UNUSED(installed);
    widget->setProperty(RoleProperty, int(role));
}

} // namespace tunivox
