// Asks the real session bus whether protected storage answers, and compares
// with what the script running it arranged (QIV_EXPECT_PROTECTED_STORAGE: 1,
// or 0 for a bus without a Secret Service, or for no bus at all). The answer
// comes without blocking the event loop.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <optional>

#include "app/protected_storage.h"

namespace {

TEST(ProtectedStorageProbe, AnswersWhatTheBusOffers) {
    const QByteArray expected = qgetenv("QIV_EXPECT_PROTECTED_STORAGE");
    ASSERT_FALSE(expected.isEmpty()) << "run by protected_storage_test.sh";
    QObject context;
    std::optional<bool> answer;
    int answers = 0;
    qiv::app::probeProtectedStorage(&context, [&](bool available) {
        answer = available;
        ++answers;
    });
    EXPECT_FALSE(answer.has_value()) << "answered later, never from inside the call";
    EXPECT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
    EXPECT_EQ(answer, expected == "1");
    QTest::qWait(50);
    EXPECT_EQ(answers, 1);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
