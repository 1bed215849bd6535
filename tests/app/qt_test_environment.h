// One QApplication for a GoogleTest program of screen tests, created before
// the first test and destroyed after the last. Runs offscreen unless the
// environment chose a platform; the signer's theme is installed, so the
// style sheet is exercised too.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

#include "widgets/theme.h"

namespace qiv::test {

class QtEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        application_ = std::make_unique<QApplication>(argc_, argv_);
        widgets::applyTheme(*application_, widgets::ColorScheme::light);
    }
    void TearDown() override { application_.reset(); }

private:
    int argc_ = 1;
    char name_[16] = "qiv-app-tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> application_;
};

inline ::testing::Environment* const kQtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace qiv::test
