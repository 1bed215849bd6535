// Reading and emptying the secret fields of the home screen (the passphrase
// and its repetition) so that their text stays in as few places as possible.
#pragma once

#include <QByteArray>
#include <QLineEdit>
#include <QString>
#include <cstddef>
#include <cstdint>

#include "protocol/bytes.h"

namespace qiv::app {

// Empties a secret field together with its undo history (clear() would
// keep the text there, to come back with an undo).
inline void emptySecret(QLineEdit* field) { field->setText(QString()); }

// The field's text as UTF-8 secret bytes; the intermediate UTF-8 copy is
// wiped. (The field's own buffer is Qt's; the field is cleared after use.)
inline SecretBytes takeSecret(const QLineEdit* field) {
    QByteArray utf8 = field->text().toUtf8();
    SecretBytes secret(reinterpret_cast<const std::uint8_t*>(utf8.constData()),
                       static_cast<std::size_t>(utf8.size()));
    wipe(utf8.data(), static_cast<std::size_t>(utf8.size()));
    return secret;
}

}  // namespace qiv::app
