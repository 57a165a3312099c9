// Reading and writing the application database in the sync tests: rows come
// back as one text ("a,1,null;b,2,0;") so a whole table state fits one EXPECT.
#pragma once

#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "database/connection.hpp"

namespace velmor::testing {

inline std::string sql_rows(database::Db& db, const std::string& sql) {
    const std::lock_guard lock(db.mutex);
    auto statement = db.connection.prepare(sql);
    if (!statement) return "error: " + statement.error().message;
    std::string text;
    while (statement->step().value_or(false)) {
        for (int column = 0; column < statement->column_count(); ++column) {
            if (statement->column_is_null(column)) {
                text += "null";
            } else if (const auto number = statement->peek_int64(column)) {
                text += std::to_string(*number);
            } else {
                text += statement->peek_text(column).value_or("?");
            }
            text += column + 1 < statement->column_count() ? "," : ";";
        }
    }
    return text;
}

inline void sql_exec(database::Db& db, const std::string& sql) {
    const std::lock_guard lock(db.mutex);
    ASSERT_TRUE(db.connection.execute(sql)) << sql;
}

}  // namespace velmor::testing
