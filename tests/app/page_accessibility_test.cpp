// What assistive technology reads of the page, through QAccessible: section
// headers are buttons that are expanded or collapsed, hidden and folded
// controls are not in the tree and cannot be pressed through it, accessible
// names are unique across the panels, and status sentences are announced.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QRegularExpression>
#include <QPushButton>
#include <QToolButton>
#include <set>
#include <vector>

#include "panel_fixture.h"
#include "panels/production_funding_panel.h"
#include "panels/production_spend_panel.h"
#include "panels/production_transfer_panel.h"
#include "panels/production_withdrawal_panel.h"
#include "support/fake_public_files_platform.h"
#include "transfer/desktop_public_files.h"
#include "widgets/accessibility.h"
#include "widgets/expandable_section.h"

namespace qiv::test {
namespace {

// Every object reachable from `root` through the accessibility tree.
void collect(QAccessibleInterface* root, std::vector<QAccessibleInterface*>& out) {
    // The null test serves both the root and the recursive calls, so a child index that yields no
    // interface is skipped. A parent is stored before its children.
    if (root == nullptr) return;
    out.push_back(root);
    for (int i = 0; i < root->childCount(); ++i) collect(root->child(i), out);
}

// Each call walks the tree afresh, so the list is a snapshot of what is exposed now. The
// interfaces belong to Qt's accessibility cache and must not be deleted here.
std::vector<QAccessibleInterface*> tree(QWidget* root) {
    std::vector<QAccessibleInterface*> all;
    collect(QAccessible::queryAccessibleInterface(root), all);
    return all;
}

// Searches by object identity from a new walk, so calls before and after a widget is shown can
// give different answers.
bool inTree(QWidget* root, QObject* object) {
    for (QAccessibleInterface* node : tree(root)) {
        if (node->object() == object) return true;
    }
    return false;
}

// The announcements sent while a recorder lives (assistive technology gets
// the same events when a screen reader runs).
class EventRecorder {
public:
    struct Event {
        QObject* object;
        QAccessible::Event type;
    };
    EventRecorder() {
        widgets::observeAnnouncements([this](QObject* object, QAccessible::Event type) {
            events_.push_back({object, type});
        });
    }
    ~EventRecorder() { widgets::observeAnnouncements(nullptr); }
    void clear() { events_.clear(); }
    bool saw(QObject* object, QAccessible::Event type) const {
        for (const Event& event : events_) {
            if (event.object == object && event.type == type) return true;
        }
        return false;
    }

private:
    std::vector<Event> events_;
};

TEST(PageAccessibility, SectionHeadersAreExpandableButtons) {
    PanelWindow window;
    auto* section = window.hold(new widgets::ExpandableSection(QStringLiteral("details"),
                                                               QStringLiteral("Details"), QString(), false));
    auto* inside = new QPushButton(QStringLiteral("Inside"));
    section->contentLayout()->addWidget(inside);
    QAccessibleInterface* header = QAccessible::queryAccessibleInterface(section->header());
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->role(), QAccessible::Button);
    EXPECT_EQ(header->text(QAccessible::Name), QStringLiteral("Details"));
    const auto expectState = [&](bool expanded) {
        const QAccessible::State state = header->state();
        EXPECT_TRUE(state.expandable);
        EXPECT_EQ(state.expanded, expanded);
        EXPECT_EQ(state.collapsed, !expanded);
        EXPECT_FALSE(state.checkable) << "not a check box";
        EXPECT_FALSE(state.checked);
    };
    expectState(false);
    EXPECT_FALSE(inTree(window.window(), inside)) << "a folded section shows nothing";

    // Pressed through assistive technology, the section unfolds and says so.
    EventRecorder recorder;
    ASSERT_NE(header->actionInterface(), nullptr);
    header->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(section->isExpanded());
    expectState(true);
    EXPECT_TRUE(recorder.saw(section->header(), QAccessible::StateChanged));
    EXPECT_TRUE(inTree(window.window(), inside));

    // Enter and Return press the header as Space does.
    section->header()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(section->header(), Qt::Key_Return);
    EXPECT_FALSE(section->isExpanded());
}

// Gives each test a fresh transfer panel over fake files. Members are built in declaration order
// and destroyed in reverse: `platform_` must precede `files_`, which is constructed with it, and
// `window_` comes last of the objects so that it goes first.
class GuidedAccessibility : public ::testing::Test {
protected:
    void SetUp() override {
        // The identity is only referenced here, not owned, so it is unlocked before the panel
        // takes its session and again in TearDown, after the window is closed.
        identity_.ensureUnlocked();
        panel_ =
            window_.hold(new panels::ProductionTransferPanel(identity_.session(), files_, clock_.clock()));
    }
    void TearDown() override {
        window_.close();
        identity_.ensureUnlocked();
    }

    StoredIdentity& identity_ = StoredIdentity::ready();
    TestClock clock_;
    FakePublicFilesPlatform platform_;
    DesktopPublicFiles files_{sim::testSettings("seller"), platform_};
    PanelWindow window_;
    panels::ProductionTransferPanel* panel_ = nullptr;
};

TEST_F(GuidedAccessibility, AHiddenButtonIsNotInTheTreeAndCannotBePressed) {
    auto* reviewButton = window_.control<QPushButton>(QStringLiteral("guided-review"));
    EXPECT_FALSE(reviewButton->isVisible()) << "no request loaded";
    EXPECT_FALSE(inTree(window_.window(), reviewButton));
    // Asking for the interface directly works even though the tree walk does not reach the button.
    // The same pointer is used again below once the button is shown.
    QAccessibleInterface* hidden = QAccessible::queryAccessibleInterface(reviewButton);
    ASSERT_NE(hidden, nullptr);
    EXPECT_FALSE(
        hidden->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    hidden->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(panel_->status(), QString()) << "nothing was reviewed";

    // Shown, it is in the tree and presses.
    platform_.files[*platform_.openPath] =
        sim::text(identity_.order().envelope(identity_.order().request("contract")));
    // The envelope was stored under the path the fake platform will open, so this press loads a
    // request and the review button appears.
    window_.press(QStringLiteral("guided-open"));
    EXPECT_TRUE(inTree(window_.window(), reviewButton));
    EXPECT_EQ(hidden->role(), QAccessible::Button);
    EXPECT_EQ(hidden->text(QAccessible::Name), QStringLiteral("Review imported order"));
    hidden->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(panel_->transfer().has_value());
}

TEST_F(GuidedAccessibility, StatusSentencesAreAnnouncedWhenTheyChange) {
    QWidget* status = window_.control(QStringLiteral("guided-status"));
    EventRecorder recorder;
    // With no path the open ends without a file: the sentence changes, but no alert is due.
    platform_.openPath.reset();
    window_.press(QStringLiteral("guided-open"));
    EXPECT_TRUE(recorder.saw(status, QAccessible::NameChanged));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(status)->text(QAccessible::Name), panel_->status());
    EXPECT_FALSE(recorder.saw(status, QAccessible::Alert)) << "no file selected is no problem";

    // A failure is an alert as well.
    recorder.clear();
    // Now a path is chosen but no file exists under it, so opening fails. The clear() above
    // ensures that the alert comes from this press.
    platform_.openPath = "/fake/request.json";
    platform_.files.clear();
    window_.press(QStringLiteral("guided-open"));
    EXPECT_TRUE(recorder.saw(status, QAccessible::NameChanged));
    EXPECT_TRUE(recorder.saw(status, QAccessible::Alert));

    // The copy of the sentence above the approval's buttons is not announced twice.
    platform_.files[*platform_.openPath] =
        sim::text(identity_.order().envelope(identity_.order().request("contract")));
    window_.openAndConfirmGuidedRequest();
    // Drops the events from opening and confirming, so the checks below judge the approval alone.
    recorder.clear();
    window_.press(QStringLiteral("guided-approve"));
    EXPECT_TRUE(recorder.saw(status, QAccessible::NameChanged));
    EXPECT_TRUE(window_.shown(QStringLiteral("guided-approval-status")));
    EXPECT_FALSE(
        recorder.saw(window_.control(QStringLiteral("guided-approval-status")), QAccessible::NameChanged));
}

// A reviewed request: the panel's heading is a heading, every amount and
// figure line is named for what it is and is a stop of the Tab order, in the
// order shown, between the code's confirmation and the technical details.
TEST_F(GuidedAccessibility, AReviewReadsAsHeadingsAndNamedAmountsAlongTheTabOrder) {
    platform_.files[*platform_.openPath] =
        sim::text(identity_.order().envelope(identity_.order().request("funding")));
    window_.openAndConfirmGuidedRequest();

    std::vector<QString> headings;
    std::vector<QWidget*> amounts;
    for (QAccessibleInterface* node : tree(window_.window())) {
        const QString name = node->text(QAccessible::Name);
        if (node->role() == QAccessible::Heading) headings.push_back(name);
        const QString id = node->object()->objectName();
        // The lines and figures themselves; a row and its column of figures only hold them.
        static const QRegularExpression shownLine(QStringLiteral("^guided-(line|figure)-\\d+$"));
        if (shownLine.match(id).hasMatch()) {
            SCOPED_TRACE(id.toStdString());
            EXPECT_FALSE(name.contains(QRegularExpression(QStringLiteral("(line|figure) \\d+$"))))
                << name.toStdString();
            EXPECT_TRUE(name.contains(QStringLiteral("amount")) || name.contains(QStringLiteral("figures")))
                << name.toStdString();
            amounts.push_back(static_cast<QWidget*>(node->object()));
        }
    }
    EXPECT_FALSE(headings.empty());
    ASSERT_GE(amounts.size(), 2U);

    // Tab from the code's confirmation passes every amount, in order, and
    // then reaches the technical details.
    auto* codeBox = window_.control(QStringLiteral("guided-code-confirm"));
    codeBox->setFocus(Qt::TabFocusReason);
    std::vector<QWidget*> visited;
    for (std::size_t i = 0; i < amounts.size() + 1; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited.push_back(QApplication::focusWidget());
    }
    for (std::size_t i = 0; i < amounts.size(); ++i) EXPECT_EQ(visited[i], amounts[i]) << i;
    EXPECT_EQ(visited.back(), window_.control(QStringLiteral("guided-technical-details-header")));
}

// All three panels are held in one window, so a single walk sees their controls together and a
// name shared by two panels fails the insert.
TEST(PageAccessibility, NamesAreUniqueAcrossThePanels) {
    StoredIdentity& identity = StoredIdentity::ready();
    identity.ensureUnlocked();
    TestClock clock;
    PanelWindow window;
    window.hold(new panels::ProductionFundingPanel(identity.session(), sim::kMarketKey, clock.clock()));
    window.hold(new panels::ProductionSpendPanel(identity.session(), sim::kMarketKey, clock.clock()));
    window.hold(new panels::ProductionWithdrawalPanel(identity.session(), clock.clock()));
    std::set<QString> names;
    int controls = 0;
    for (QAccessibleInterface* node : tree(window.window())) {
        const QAccessible::State state = node->state();
        // Only controls that can take focus need distinct names; plain labels may repeat.
        if (!state.focusable) continue;
        ++controls;
        const QString name = node->text(QAccessible::Name);
        EXPECT_FALSE(name.isEmpty()) << node->object()->objectName().toStdString();
        EXPECT_TRUE(names.insert(name).second) << "twice: " << name.toStdString();
    }
    // Keeps the loop from passing on an empty or nearly empty tree: three panels with at least
    // five controls each make 15.
    EXPECT_GE(controls, 3 * 5) << "fields and buttons of three panels";
    // Two panels have a field for the same kind of hash; the prefix is what tells them apart.
    EXPECT_TRUE(names.count(QStringLiteral("Payout: independently copied contract hash")));
    EXPECT_TRUE(names.count(QStringLiteral("Funding: independently copied contract hash")));
}

}  // namespace
}  // namespace qiv::test
