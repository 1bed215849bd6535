// A titled section of the page whose content can be folded away. Folding
// only hides the content: everything in it keeps its state. The header is a
// button that Enter, Return and Space press; assistive technology sees it as
// a button that is expanded or collapsed, and nothing of a folded section.
#pragma once

#include <QFrame>
#include <QString>
#include <QToolButton>

class QLabel;
class QVBoxLayout;

namespace qiv::widgets {

// The header of a section: checked while the section is unfolded.
class SectionHeader final : public QToolButton {
    Q_OBJECT
public:
    explicit SectionHeader(QWidget* parent);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

class ExpandableSection : public QFrame {
    Q_OBJECT
public:
    // `identifier` becomes the section's objectName; an empty subtitle shows
    // no subtitle line.
    ExpandableSection(const QString& identifier, const QString& title, const QString& subtitle, bool expanded,
                      QWidget* parent = nullptr);

    QVBoxLayout* contentLayout() const { return contentLayout_; }
    QToolButton* header() const { return header_; }
    bool isExpanded() const;
    void setExpanded(bool expanded);

private:
    QToolButton* header_ = nullptr;
    QWidget* content_ = nullptr;
    QVBoxLayout* contentLayout_ = nullptr;
};

}  // namespace qiv::widgets
