#include "widgets/accessibility.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QFocusFrame>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QWidget>

#include "widgets/atspi_bus.h"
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

// The widgets of `layout` and of the layouts inside it, in the layout's
// order: the order in which they are shown.
void layoutOrder(const QLayout* layout, QList<QWidget*>& out) {
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item->widget() != nullptr) {
            out.append(item->widget());
        } else if (item->layout() != nullptr) {
            layoutOrder(item->layout(), out);
        }
    }
}

bool onPage(const QWidget* child) {
    return !child->isWindow() && qobject_cast<const QFocusFrame*>(child) == nullptr &&
           qobject_cast<const QMenu*>(child) == nullptr && !hiddenItself(child);
}

// In the order shown: the children in the widget's layout first, in its
// order (a child added to the layout later can be shown above one created
// before it), then any other child in the order made.
QList<QWidget*> shownChildren(const QWidget* widget) {
    QList<QWidget*> laidOut;
    if (widget->layout() != nullptr) layoutOrder(widget->layout(), laidOut);
    QList<QWidget*> children;
    for (QWidget* child : laidOut) {
        if (child->parentWidget() == widget && onPage(child)) children.append(child);
    }
    for (QObject* object : widget->children()) {
        auto* child = qobject_cast<QWidget*>(object);
        if (child != nullptr && onPage(child) && !laidOut.contains(child)) children.append(child);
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

// A secret field: an editable password text with its label as name, and
// nothing of its text. It has no text or value interface, so a screen reader
// can read neither the characters nor their number.
class SecretEdit final : public QAccessibleWidget {
public:
    explicit SecretEdit(QWidget* widget) : QAccessibleWidget(widget, QAccessible::EditableText) {}

    QString text(QAccessible::Text kind) const override {
        return kind == QAccessible::Value ? QString() : QAccessibleWidget::text(kind);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.editable = true;
        state.passwordEdit = true;
        state.selectableText = false;
        return state;
    }
};

// A read-only text of the page (a status sentence): its whole text through
// the text interface, so that a change of it reaches assistive technology as
// the text that was removed and inserted.
class PageText : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    PageText(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    QLabel* label() const { return static_cast<QLabel*>(widget()); }
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text kind) const override {
        QString text = QAccessibleWidget::text(kind);
        if (kind == QAccessible::Name && text.isEmpty()) text = label()->text();
        return text;
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = true;
        return state;
    }

    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int start, int end) const override {
        const QString all = label()->text();
        start = qBound(0, start, int(all.size()));
        end = end < 0 ? int(all.size()) : qBound(start, end, int(all.size()));
        return all.mid(start, end - start);
    }
    int characterCount() const override { return int(label()->text().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* start, int* end) const override {
        *start = 0;
        *end = characterCount();
        return {};
    }
};

bool isSecret(const QObject* object) { return object != nullptr && object->property(kSecretField).toBool(); }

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
    if (qobject_cast<QLineEdit*>(object) != nullptr && isSecret(object)) return new SecretEdit(widget);
    const char* base = toolkitBase(object);
    if (qstrcmp(base, "QLabel") == 0 || qobject_cast<QLabel*>(object) != nullptr) {
        const QString kind = object->property(kTextKind).toString();
        if (kind == QLatin1String(kStatusText)) return new PageText(widget, QAccessible::StatusBar);
        if (kind == QLatin1String(kHeadingText)) return new PageText(widget, QAccessible::Heading);
        return nullptr;
    }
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

// What a secret field's editing tells the toolkit (each inserted character,
// the removed text, the whole text when it is replaced or emptied, the
// caret and selection over it) never leaves the program.
bool withheld(const QAccessibleEvent* event) {
    // A section header's checked state is its expanded state, which is
    // reported as such (announceExpanded), never as a box being checked.
    if (event->type() == QAccessible::StateChanged && qobject_cast<SectionHeader*>(event->object()) != nullptr)
        return static_cast<const QAccessibleStateChangeEvent*>(event)->changedStates().checked;
    if (!isSecret(event->object())) return false;
    switch (event->type()) {
    case QAccessible::TextInserted:
    case QAccessible::TextRemoved:
    case QAccessible::TextUpdated:
    case QAccessible::TextCaretMoved:
    case QAccessible::TextSelectionChanged:
    case QAccessible::ValueChanged:
    case QAccessible::TextColumnChanged:
    case QAccessible::TextAttributeChanged:
    case QAccessible::AttributeChanged:
        return true;
    default:
        return false;
    }
}

void filteredUpdate(QAccessibleEvent* event) {
    if (withheld(event)) return;
    // The toolkit's own delivery to assistive technology, reached with no
    // handler installed, then this one again.
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(filteredUpdate);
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
    QAccessible::installUpdateHandler(filteredUpdate);
}

void markSecret(QWidget* field) {
    installPageAccessibility();
    field->setProperty(kSecretField, true);
}

void observeAnnouncements(AnnouncementObserver next) { observer() = std::move(next); }

void markText(QWidget* label, const char* kind) {
    installPageAccessibility();
    label->setProperty(kTextKind, QString::fromLatin1(kind));
}

void announce(QWidget* label, bool problem) {
    QAccessibleEvent changed(label, QAccessible::NameChanged);
    send(changed);
    // The new sentence as the text of a status, and as an announcement:
    // heard also while the focus is on another control.
    if (auto* shown = qobject_cast<QLabel*>(label)) {
        QAccessibleTextUpdateEvent text(label, 0, QString(), shown->text());
        send(text);
        sendBusAnnouncement(QAccessible::queryAccessibleInterface(label), shown->text(), problem);
    }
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
    // The toolkit's bridge does not carry these two states to the AT-SPI bus.
    if (QAccessibleInterface* object = QAccessible::queryAccessibleInterface(header)) {
        const bool expanded = object->state().expanded;
        sendBusStateChange(object, "expanded", expanded);
        sendBusStateChange(object, "collapsed", !expanded);
    }
}

}  // namespace qiv::widgets
