#ifndef QVOREX_TESTS_VISIBLETEXT_H
#define QVOREX_TESTS_VISIBLETEXT_H

#include <QString>

// A button's or a group's text as the user reads it: the mnemonic marker ("&" before the underlined
// letter) taken out, a doubled "&&" shown as one "&".
inline QString visibleText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&')) {
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&'))
                ++i;
            else
                continue;
        }
        out += text[i];
    }
    return out;
}

#endif
