/*
 * Pairs every listed family guard with an address built from each panel path: a guard must accept
 * its own and turn down the other five with its own refusal text.
 */
#include <gtest/gtest.h>

#include "common/guards.hpp"
#include "file_manager/family.hpp"
#include "pc_optimizer/family.hpp"
#include "remote/family.hpp"
#include "security_suite/family.hpp"
#include "system_monitor/family.hpp"
#include "terminal/family.hpp"

namespace {

using kolva::FamilyGuard;

TEST(FamilyGuards, AnswerOnlyInTheBuildThatNamesTheirPanel) {
    // A new family's guard is covered only once it is added here.
    const FamilyGuard* guards[] = {&kolva::system_monitor::kSystemMonitorGuard,
                                   &kolva::pc_optimizer::kPcOptimizerGuard,
                                   &kolva::file_manager::kFileManagerGuard,
                                   &kolva::terminal::kTerminalGuard,
                                   &kolva::security_suite::kSecuritySuiteGuard,
                                   &kolva::remote::kRemoteDesktopGuard};
    for (const FamilyGuard* guard : guards) {
        std::string own = "https://app.kolva.io/" + std::string(guard->panel_path) + "?standalone=1&sv=1.0.0.61";
        EXPECT_TRUE(kolva::check_guard(*guard, own)) << own;
        // The match is by substring, so this also fails when one family's panel path is contained
        // in another's address.
        for (const FamilyGuard* other : guards)
            if (other != guard) {
                EXPECT_EQ(kolva::check_guard(*other, own).error(), other->refusal) << own;
            }
        // This build is the photogrammetry panel: every family refuses.
        EXPECT_EQ(kolva::require(*guard).error(), guard->refusal);
    }
    // A plain, case-sensitive substring anywhere in the address.
    EXPECT_TRUE(kolva::check_guard(kolva::terminal::kTerminalGuard, "https://x/?next=app/terminal"));
    EXPECT_FALSE(kolva::check_guard(kolva::terminal::kTerminalGuard, "https://app.kolva.io/App/Terminal"));
    // The checks above compare a refusal with the guard's own field and would pass whatever it
    // said; this one pins the wording.
    EXPECT_EQ(kolva::remote::kRemoteDesktopGuard.refusal, "not the remote-desktop app");
}

}  // namespace
