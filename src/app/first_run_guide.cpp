#include "app/first_run_guide.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/practice_order_view.h"
#include "practice/practice_order.h"
#include "protocol/secret_pages.h"
#include "widgets/form_controls.h"
#include "widgets/selectable_text.h"

namespace qiv::app {
namespace {

QDialog* makeWindow(const QString& identifier, const QString& title, QWidget* parent) {
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(identifier);
    dialog->setWindowTitle(title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    return dialog;
}

void addCloseButton(QDialog* dialog, QVBoxLayout* layout) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
}

}  // namespace

QString aboutText(const BuildSettings& settings) {
    QString text = QStringLiteral("Version %1\nRole: %2\nBuild commit: %3\nMarket origin: %4")
                       .arg(QString::fromStdString(settings.version), QString::fromStdString(settings.role),
                            QString::fromStdString(settings.commit.empty() ? "unknown" : settings.commit),
                            QString::fromStdString(settings.origin));
    const std::string notice = secret_pages::lockNotice();
    if (!notice.empty()) text += QStringLiteral("\n\n") + QString::fromStdString(notice);
    return text;
}

FirstRunGuide::FirstRunGuide(const BuildSettings& settings, QWidget* parent)
    : QWidget(parent), settings_(settings) {
    setObjectName(QStringLiteral("first-run-guide"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    practice_ = widgets::makeButton(QStringLiteral("practice"), kPracticeLabel, widgets::Emphasis::subdued, this);
    promises_ = makeButton(QStringLiteral("promises"), kPromisesTitle, widgets::Emphasis::subdued, this);
    about_ = makeButton(QStringLiteral("about"), QStringLiteral("About"), widgets::Emphasis::subdued, this);
    connect(practice_, &QPushButton::clicked, this, &FirstRunGuide::openPractice);
    connect(promises_, &QPushButton::clicked, this, &FirstRunGuide::openPromises);
    connect(about_, &QPushButton::clicked, this, &FirstRunGuide::openAbout);
    row->addWidget(practice_);
    row->addWidget(promises_);
    row->addWidget(about_);
    row->addStretch(1);
}

QDialog* FirstRunGuide::openPractice() {
    QDialog* dialog =
        makeWindow(QStringLiteral("practice-window"), QString::fromUtf8(practice::kPracticeMark), window());
    auto* layout = new QVBoxLayout(dialog);
    auto* scroll = new QScrollArea(dialog);
    scroll->setWidgetResizable(true);
    scroll->setWidget(new PracticeOrderView(settings_, scroll));
    layout->addWidget(scroll);
    addCloseButton(dialog, layout);
    dialog->resize(900, 680);
    dialog->show();
    return dialog;
}

QDialog* FirstRunGuide::openText(const QString& identifier, const QString& title, const QString& text) {
    QDialog* dialog = makeWindow(identifier, title, window());
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(widgets::makeHeading(title, dialog));
    auto* body = new widgets::SelectableText(identifier + QStringLiteral("-text"), title, dialog, widgets::TextStyle::page);
    body->setText(text);
    layout->addWidget(body);
    addCloseButton(dialog, layout);
    dialog->resize(620, 360);
    dialog->show();
    return dialog;
}

QDialog* FirstRunGuide::openPromises() {
    return openText(QStringLiteral("promises-window"), kPromisesTitle, kPromises);
}

QDialog* FirstRunGuide::openAbout() {
    return openText(QStringLiteral("about-window"), QStringLiteral("About vellum"), aboutText(settings_));
}

}  // namespace qiv::app
