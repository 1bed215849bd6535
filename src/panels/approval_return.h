// The approval's way back to the website, shown while the guided transfer
// holds an approval: a copy of the panel's sentence where the eye is, then
// "Return approval to website" and "Save approval file instead".
#pragma once

#include <QString>
#include <QWidget>
#include <vector>

class QPushButton;

namespace qiv::panels {

class StatusLine;

class ApprovalReturn final : public QWidget {
    Q_OBJECT
public:
    explicit ApprovalReturn(QWidget* parent);

    // Shown, with `status` above the buttons, while there is an approval.
    void showApproval(bool hasApproval, const QString& status, bool problem);

    StatusLine* status() const { return status_; }
    QPushButton* returnButton() const { return returnButton_; }
    QPushButton* saveButton() const { return saveButton_; }
    std::vector<QWidget*> focusChain() const;

signals:
    void returnRequested();
    void saveRequested();

private:
    StatusLine* status_ = nullptr;
    QPushButton* returnButton_ = nullptr;
    QPushButton* saveButton_ = nullptr;
};

}  // namespace qiv::panels
