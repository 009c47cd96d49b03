// The command table against the permission tables: what pages may call and
// what the shell answers must agree.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "families.hpp"
#include "kolva/config.hpp"

namespace {

// Families whose commands deliberately have no permission at all: no page
// reaches them in any build.
const std::set<std::string_view> kUngrantedFamilies = {"security_suite", "pc_optimizer"};

// Granted names that no family answers: the browser's, which this shell
// does not carry.
bool answered_elsewhere(std::string_view name) { return name.starts_with("tavo_"); }

TEST(CommandTable, AgreesWithThePermissionTables) {
    const fw::AccessTable access = kolva::config::build_access_table();
    std::set<std::string, std::less<>> granted;
    for (const auto& [key, grants] : access.allowed)
        if (!key.starts_with("plugin:")) granted.insert(key);

    std::map<std::string_view, std::string_view> family_of;
    for (const kolva::Family* family : kolva::families()) {
        for (const kolva::Command& row : family->commands) {
            auto [it, fresh] = family_of.emplace(row.name, family->name);
            EXPECT_TRUE(fresh) << row.name << " is a row of " << it->second << " and of " << family->name;
            if (kUngrantedFamilies.contains(family->name)) {
                EXPECT_FALSE(granted.contains(row.name)) << row.name << " is granted";
            } else {
                EXPECT_TRUE(granted.contains(row.name)) << row.name << " has a row but no grant";
            }
        }
    }
    for (const auto& name : granted) {
        if (answered_elsewhere(name)) continue;
        EXPECT_TRUE(family_of.contains(name)) << name << " is granted but has no row";
    }
}

TEST(CommandTable, EveryFamilyIsNamedOnce) {
    std::set<std::string_view> names;
    for (const kolva::Family* family : kolva::families()) EXPECT_TRUE(names.insert(family->name).second) << family->name;
}

}  // namespace
