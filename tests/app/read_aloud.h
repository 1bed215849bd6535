// What assistive technology reads of a widget's subtree, through Qt's
// accessibility interfaces: every shown node's text (a text node's content,
// any other node's name), sorted into what stands inside a block that
// quotes someone else's words (a group named by a label ending in ":") and
// what stands among the signer's own lines, each split into its lines.
#pragma once

#include <QAccessible>
#include <QAccessibleInterface>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace qiv::test {

struct ReadAloud {
    QStringList quoted;  // lines inside quoting blocks
    QStringList own;     // every other line
    QString all() const { return (quoted + own).join(QLatin1Char('\n')); }
};

// The one character `cp` as a QString, built unit by unit: the converters
// drop a leading U+FEFF as a byte order mark.
inline QString characterOf(char32_t cp) {
    QString character;
    if (cp > 0xFFFF) {
        character.append(QChar(QChar::highSurrogate(cp))).append(QChar(QChar::lowSurrogate(cp)));
    } else {
        character.append(QChar(char16_t(cp)));
    }
    return character;
}

inline void readAloudInto(QAccessibleInterface* node, bool inQuote, ReadAloud& out) {
    if (node == nullptr || node->state().invisible) return;
    const QString name = node->text(QAccessible::Name);
    inQuote = inQuote || (node->role() == QAccessible::Grouping && name.endsWith(QLatin1Char(':')));
    QString text = name;
    if (QAccessibleTextInterface* content = node->textInterface())
        text = content->text(0, content->characterCount());
    static const QRegularExpression kLineBreak(QStringLiteral("[\n\u2028\u2029]"));
    for (const QString& line : text.split(kLineBreak, Qt::SkipEmptyParts)) (inQuote ? out.quoted : out.own) << line;
    for (int i = 0; i < node->childCount(); ++i) readAloudInto(node->child(i), inQuote, out);
}

inline ReadAloud readAloud(QWidget* root) {
    ReadAloud out;
    readAloudInto(QAccessible::queryAccessibleInterface(root), false, out);
    return out;
}

}  // namespace qiv::test
