// A titled section of the page whose content can be folded away. Folding
// only hides the content: everything in it keeps its state.
#pragma once

#include <QFrame>
#include <QString>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace qiv::app {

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

}  // namespace qiv::app
