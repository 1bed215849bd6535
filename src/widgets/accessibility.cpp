#include "widgets/accessibility.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QFocusFrame>
#include <QMenu>
#include <QWidget>

#include "widgets/expandable_section.h"
#include "widgets/form_controls.h"

namespace qiv::widgets {
namespace {

// The children that are on the page: widgets inside their parent, not
// windows of their own, not hidden (a child hidden itself is left out, and
// so, being its descendants, is everything inside it). A child that was
// never hidden is on the page, though its parent may not be shown yet.
bool hiddenItself(const QWidget* widget) {
    return widget->isHidden() && widget->testAttribute(Qt::WA_WState_ExplicitShowHide);
}

QList<QWidget*> shownChildren(const QWidget* widget) {
    QList<QWidget*> children;
    for (QObject* object : widget->children()) {
        auto* child = qobject_cast<QWidget*>(object);
        if (child == nullptr || child->isWindow() || qobject_cast<QFocusFrame*>(child) != nullptr ||
            qobject_cast<QMenu*>(child) != nullptr || hiddenItself(child)) {
            continue;
        }
        children.append(child);
    }
    return children;
}

// A container of the page: only its shown children are in the tree.
class PageContainer : public QAccessibleWidget {
public:
    PageContainer(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    int childCount() const override { return static_cast<int>(shownChildren(widget()).size()); }
    QAccessibleInterface* child(int index) const override {
        const QList<QWidget*> children = shownChildren(widget());
        if (index < 0 || index >= children.size()) return nullptr;
        return QAccessible::queryAccessibleInterface(children.at(index));
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (child == nullptr || !child->object()->isWidgetType()) return -1;
        return static_cast<int>(shownChildren(widget()).indexOf(static_cast<QWidget*>(child->object())));
    }
};

// A button of the page: pressable only while shown and enabled.
class PagePress : public QAccessibleWidget {
public:
    explicit PagePress(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Button) {}

    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }

    QString text(QAccessible::Text kind) const override {
        QString text = QAccessibleWidget::text(kind);
        if (kind == QAccessible::Name && text.isEmpty()) text = button()->text().remove(QLatin1Char('&'));
        return text;
    }
    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        if (pressable()) names.prepend(pressAction());
        return names;
    }
    void doAction(const QString& action) override {
        if (action == pressAction()) {
            if (pressable()) button()->click();
            return;
        }
        QAccessibleWidget::doAction(action);
    }

protected:
    bool pressable() const { return button()->isVisible() && button()->isEnabled(); }
};

// A section header: a button that unfolds its section, reported as
// expandable with its state rather than as a checked box.
class SectionPress final : public PagePress {
public:
    using PagePress::PagePress;

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = false;
        state.checked = false;
        state.expandable = true;
        state.expanded = button()->isChecked();
        state.collapsed = !button()->isChecked();
        return state;
    }
};

// The first class above the system's own classes, whose behaviour a widget
// keeps: "QWidget" for a panel, "QFrame" for a section.
const char* toolkitBase(const QObject* object) {
    const QMetaObject* meta = object->metaObject();
    while (meta != nullptr && qstrncmp(meta->className(), "qiv::", 5) == 0) meta = meta->superClass();
    return meta != nullptr ? meta->className() : "";
}

QAccessibleInterface* pageFactory(const QString& key, QObject* object) {
    // Only asked about the object's own class: deeper classes of the toolkit
    // keep their interfaces.
    if (object == nullptr || !object->isWidgetType() ||
        key != QLatin1String(object->metaObject()->className())) {
        return nullptr;
    }
    auto* widget = static_cast<QWidget*>(object);
    if (qobject_cast<SectionHeader*>(object) != nullptr) return new SectionPress(widget);
    if (qobject_cast<PageButton*>(object) != nullptr) return new PagePress(widget);
    const char* base = toolkitBase(object);
    if (qstrcmp(base, "QWidget") == 0) return new PageContainer(widget, QAccessible::Client);
    if (qstrcmp(base, "QFrame") == 0) {
        // A section, or a block that quotes what someone else wrote.
        const bool section =
            qobject_cast<ExpandableSection*>(object) != nullptr || object->property("quoted").toBool();
        return new PageContainer(widget, section ? QAccessible::Grouping : QAccessible::Client);
    }
    return nullptr;
}

AnnouncementObserver& observer() {
    static AnnouncementObserver current;
    return current;
}

void send(QAccessibleEvent& event) {
    QAccessible::updateAccessibility(&event);
    if (observer()) observer()(event.object(), event.type());
}

}  // namespace

void installPageAccessibility() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    QAccessible::installFactory(pageFactory);
}

void observeAnnouncements(AnnouncementObserver next) { observer() = std::move(next); }

void announce(QWidget* label, bool problem) {
    QAccessibleEvent changed(label, QAccessible::NameChanged);
    send(changed);
    if (problem) {
        QAccessibleEvent alert(label, QAccessible::Alert);
        send(alert);
    }
}

void announceExpanded(QWidget* header) {
    QAccessible::State changed;
    changed.expanded = true;
    changed.collapsed = true;
    QAccessibleStateChangeEvent event(header, changed);
    send(event);
}

}  // namespace qiv::widgets
