#include "panels/quoted_block.h"

#include <QLabel>
#include <QVBoxLayout>

#include "widgets/form_controls.h"
#include "widgets/selectable_text.h"

namespace qiv::panels {

const QString QuotedBlock::kDescription =
    QStringLiteral("Written by the other side of the order or the market, not by this signer.");

QuotedBlock::QuotedBlock(const QString& id, const QString& label, const QString& context, const QString& what,
                         QWidget* parent, bool machine)
    : QFrame(parent) {
    setObjectName(id + QStringLiteral("-block"));
    setProperty("quoted", true);
    setAccessibleName(label);
    setAccessibleDescription(kDescription);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 6, 8, 8);
    layout->setSpacing(2);
    QLabel* caption = widgets::makeText(label, this, true);
    caption->setObjectName(id + QStringLiteral("-label"));
    QFont captionFont = caption->font();
    captionFont.setWeight(QFont::DemiBold);
    caption->setFont(captionFont);
    layout->addWidget(caption);
    QString name = label;
    if (name.endsWith(QLatin1Char(':'))) name.chop(1);
    if (!what.isEmpty()) name += QLatin1Char(' ') + what;
    if (!context.isEmpty()) name = context + QStringLiteral(": ") + name;
    text_ = new widgets::SelectableText(id, name, this,
                                    machine ? widgets::TextStyle::machine : widgets::TextStyle::page);
    text_->setAccessibleDescription(kDescription);
    layout->addWidget(text_);
}

void QuotedBlock::setText(const QString& shown) { text_->setText(shown); }

}  // namespace qiv::panels
