// velmor-organize-downloads: makes the rule plan of $HOME's Downloads folder
// and runs every valid operation of it, as the page would with two commands.
// Prints the recorded operation. Exit status 0 when it was recorded.
#include <filesystem>
#include <iostream>

#include <nlohmann/json.hpp>

#include "database/migrations.hpp"
#include "organizer/execute.hpp"
#include "organizer/rules.hpp"
#include "support/paths.hpp"

int main() {
    using namespace velmor;
    std::error_code made;
    std::filesystem::create_directories(support::app_data_dir(), made);
    auto connection = database::open_and_migrate(support::database_path());
    if (made || !connection) return 1;
    database::Db db(std::move(*connection));
    const filesystem::SafetyPolicy policy(support::home_dir_or_root(), support::app_data_dir());
    organizer::PlanCache cache;
    const auto plan = organizer::create_rule_organization_plan(policy, cache, organizer::OrganizerFolder::Downloads);
    if (!plan) return 1;
    std::vector<std::uint64_t> all;
    for (const organizer::PlanOperation& operation : plan->operations) all.push_back(operation.index);
    const auto operation = organizer::execute_organization_plan(db, policy, cache, plan->id, all, true);
    if (!operation) return 1;
    std::cout << cleanup::write_cleanup_operation_json(*operation).dump() << '\n';
    return 0;
}
