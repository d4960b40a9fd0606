// Many rows of the same columns, kept in one buffer: the form a batch copies its rows into when it is
// queued, with one allocation for all the texts instead of one per value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CVDataBaseRowSet {
public:
    // The columns in ascending order; every row gives one value per column, in that order.
    explicit CVDataBaseRowSet(std::vector<std::string> columns) : columns_(std::move(columns)) {}

    const std::vector<std::string>& columns() const { return columns_; }
    size_t rowCount() const { return columns_.empty() ? 0 : ends_.size() / columns_.size(); }
    // The value of a column of a row; valid while the set lives and is not added to.
    std::string_view value(size_t row, size_t column) const {
        const size_t at = row * columns_.size() + column;
        const uint32_t begin = at == 0 ? 0 : ends_[at - 1];
        return std::string_view(texts_).substr(begin, ends_[at] - begin);
    }

    void reserve(size_t rows, size_t bytesPerRow) {
        ends_.reserve(rows * columns_.size());
        texts_.reserve(rows * bytesPerRow);
    }
    // Appends the next value of the current row.
    void add(std::string_view text) {
        texts_.append(text);
        ends_.push_back(static_cast<uint32_t>(texts_.size()));
    }
    // The buffer itself, for a caller that writes a value in place before closing it with endValue.
    std::string& buffer() { return texts_; }
    void endValue() { ends_.push_back(static_cast<uint32_t>(texts_.size())); }

private:
    std::vector<std::string> columns_;
    std::string texts_;
    std::vector<uint32_t> ends_;  // where each value ends in texts_
};
