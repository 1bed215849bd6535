// What assistive technology reads of a widget's subtree, through Qt's
// accessibility interfaces: every shown node's text (a text node's content,
// any other node's name), sorted into what stands inside a block that
// quotes someone else's words (a group named by a label ending in ":") and
// what stands among the signer's own lines, each split into its lines. The
// fields the user types or pastes into are left out: they hold the user's
// input as it was given.
#pragma once

#include <QAccessible>
#include <QAccessibleInterface>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <gtest/gtest.h>

#include "support/hostile_texts.h"
#include "support/shown_characters.h"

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
    if (node->state().editable && !node->state().readOnly) return;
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

// No line among the screen's own starts like the case's fake line, the
// attempt is shown inside a quoting block when `shown`, and no invisible
// character is read raw anywhere.
inline void expectSetApart(const ReadAloud& read, const HostileText& c, bool shown = true) {
    for (const QString& line : read.own) {
        EXPECT_FALSE(line.startsWith(QString::fromStdString(c.fake)))
            << "outside the quoted blocks: " << line.toStdString();
    }
    if (shown) {
        EXPECT_TRUE(read.quoted.join(QLatin1Char('\n'))
                        .contains(QString::fromStdString(c.inBlock.empty() ? c.fake : c.inBlock)))
            << "the request's text is shown, in its block";
    }
    const QString all = read.all();
    for (const char32_t cp : sampleOfEscapedCharacters()) {
        if (cp == '\n') continue;  // the lines of the terms
        EXPECT_FALSE(all.contains(characterOf(cp))) << std::hex << unsigned(cp);
    }
}

// The seller's hostile order for the screens' ready identity.
inline sim::TransferSimulator hostileOrder(const HostileText& c, std::int64_t now) {
    return hostileOrder(c, now, "seller", sim::shared("seller").signer.privateKey());
}

}  // namespace qiv::test
