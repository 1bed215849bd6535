#include "widgets/expandable_section.h"

#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "widgets/accessibility.h"
#include "widgets/page_view.h"

namespace qiv::widgets {

SectionHeader::SectionHeader(QWidget* parent) : QToolButton(parent) {
    installPageAccessibility();
    revealOnFocus(this);
}

void SectionHeader::keyPressEvent(QKeyEvent* event) {
    // Space and keys held with a modifier such as Shift go on to the base class.
    if (!pressOnEnter(this, event)) QToolButton::keyPressEvent(event);
}

ExpandableSection::ExpandableSection(const QString& identifier, const QString& title, const QString& subtitle,
                                     bool expanded, QWidget* parent)
    : QFrame(parent) {
    setObjectName(identifier);
    setProperty("section", true);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(12, 4, 12, 8);
    outer->setSpacing(2);

    header_ = new SectionHeader(this);
    header_->setObjectName(identifier + QStringLiteral("-header"));
    header_->setProperty("sectionHeader", true);
    header_->setText(title);
    header_->setAccessibleName(title);
    header_->setCheckable(true);
    header_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    header_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    header_->setFocusPolicy(Qt::StrongFocus);
    outer->addWidget(header_);

    if (!subtitle.isEmpty()) {
        auto* note = new QLabel(subtitle, this);
        note->setWordWrap(true);
        note->setProperty("muted", true);
        note->setContentsMargins(4, 0, 0, 4);
        outer->addWidget(note);
    }

    content_ = new QWidget(this);
    contentLayout_ = new QVBoxLayout(content_);
    contentLayout_->setContentsMargins(4, 6, 4, 6);
    contentLayout_->setSpacing(10);
    outer->addWidget(content_);

    connect(header_, &QToolButton::toggled, this, &ExpandableSection::setExpanded);
    // An unchecked header emits no toggled for expanded == false, so this direct call sets the
    // first arrow and hides the content.
    setExpanded(expanded);
}

bool ExpandableSection::isExpanded() const { return header_->isChecked(); }

void ExpandableSection::setExpanded(bool expanded) {
    if (header_->isChecked() != expanded) header_->setChecked(expanded);  // re-enters through toggled
    header_->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    // After a real toggle the nested call has done the work and the outer one returns here, so the
    // change is announced once. A new content widget counts as hidden although nobody hid it, and
    // would appear together with its parent; the attribute test lets the first call through so
    // that a folded section is hidden explicitly.
    if (content_->isVisibleTo(this) == expanded && content_->testAttribute(Qt::WA_WState_ExplicitShowHide)) {
        return;
    }
    content_->setVisible(expanded);
    announceExpanded(header_);
}

}  // namespace qiv::widgets
