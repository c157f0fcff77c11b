#ifndef QVOREX_STATUSSTYLE_H
#define QVOREX_STATUSSTYLE_H

#include <QString>

// The status colours used by every window, kept in one place so that all fields look alike.
namespace StatusStyle {
inline const QString &grey()        // not connected
{
    static const QString s = QStringLiteral("background-color: rgb(200, 200, 200);");
    return s;
}
inline const QString &lightYellow() // connected
{
    static const QString s = QStringLiteral("background-color: rgb(255, 255, 200);");
    return s;
}
inline const QString &orange()      // an operation running
{
    static const QString s = QStringLiteral("background-color: rgb(255, 230, 150);");
    return s;
}
inline const QString &none()        // no colour
{
    static const QString s;
    return s;
}
} // namespace StatusStyle

#endif
