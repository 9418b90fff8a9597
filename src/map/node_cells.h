// Compact storage of a graph whose nodes are cells of a raster, numbered row by row: each node's
// cell in four bytes, its world position computed from the cell when asked, and the node id of a
// cell found through one bit per cell.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace wendral::map {

// A node's cell, (row, column) packed into 32 bits: grids have at most 65,536 cells a side.
class NodeCell {
 public:
  static constexpr int MAX_SIDE = 1 << 16;

  NodeCell() = default;
  NodeCell(int row, int column)
      : packed_(static_cast<std::uint32_t>(row) << 16 | static_cast<std::uint32_t>(column)) {}
  int row() const { return static_cast<int>(packed_ >> 16); }
  int column() const { return static_cast<int>(packed_ & 0xFFFFU); }

 private:
  std::uint32_t packed_ = 0;
};

// World positions of cell centres from the map calibration. Every position of a node, wherever
// it is needed, comes from this one expression, so all of them agree to the last bit.
struct CellCentres {
  double left = 0;
  double top = 0;
  double horizontal_step = 0;
  double vertical_step = 0;
  int horizontal_index = 0;  // 0 when columns run along x, 1 when along y

  std::array<double, 2> operator()(int row, int column) const {
    std::array<double, 2> point{};
    point[static_cast<std::size_t>(horizontal_index)] = left + (column + 0.5) * horizontal_step;
    point[static_cast<std::size_t>(1 - horizontal_index)] = top + (row + 0.5) * vertical_step;
    return point;
  }
  std::array<double, 2> operator()(NodeCell cell) const {
    return (*this)(cell.row(), cell.column());
  }
};

// The node id of each cell of a grid, or -1: one bit per cell, the count of nodes before each run
// of 32 cells and the counts within the run at each of its bytes, 12 bytes per 32 cells where a
// raster of ids takes 128. A look-up is one record and a table of byte counts, no popcount (the
// baseline x86-64 target has no instruction for it).
class NodeGrid {
 public:
  NodeGrid() = default;
  // Nodes are the cells for which is_node(row, column) holds, numbered row by row; is_node is
  // asked exactly once per cell, in that order, so it may number the nodes it accepts itself.
  template <class IsNode>
  NodeGrid(int rows, int columns, IsNode is_node)
      : columns_(static_cast<std::size_t>(columns)),
        blocks_((static_cast<std::size_t>(rows) * columns_ + 31) / 32) {
    std::uint32_t count = 0;
    std::size_t cell = 0;
    for (int row = 0; row < rows; ++row)
      for (int column = 0; column < columns; ++column, ++cell) {
        Block& block = blocks_[cell / 32];
        if (cell % 32 == 0) block.before = count;
        if (cell % 8 == 0)
          block.within[cell / 8 % 4] = static_cast<std::uint8_t>(count - block.before);
        if (!is_node(row, column)) continue;
        block.bits[cell / 8 % 4] |= static_cast<std::uint8_t>(1U << (cell % 8));
        ++count;
      }
  }

  std::int32_t operator()(int row, int column) const {
    const std::size_t cell =
        static_cast<std::size_t>(row) * columns_ + static_cast<std::size_t>(column);
    const Block& block = blocks_[cell / 32];
    const std::size_t byte = cell / 8 % 4;
    const unsigned bits = block.bits[byte];
    const unsigned bit = 1U << (cell % 8);
    if ((bits & bit) == 0) return -1;
    return static_cast<std::int32_t>(block.before + block.within[byte] +
                                     ONES[(bits & (bit - 1)) & 0xFFU]);
  }
  // The id of a cell known to be a node: no test, for the search's inner loop.
  std::int32_t id_of_node(int row, int column) const {
    return id_of_node(static_cast<std::size_t>(row) * columns_ + static_cast<std::size_t>(column));
  }
  // The same by the cell's index, row * columns + column.
  std::int32_t id_of_node(std::size_t cell) const {
    const Block& block = blocks_[cell / 32];
    const std::size_t byte = cell / 8 % 4;
    const unsigned below = block.bits[byte] & ((1U << (cell % 8)) - 1);
    return static_cast<std::int32_t>(block.before + block.within[byte] + ONES[below]);
  }

 private:
  struct Block {
    std::uint32_t before = 0;                 // nodes in the cells ahead of this block
    std::array<std::uint8_t, 4> bits{};       // one per cell, the first cell in bit 0 of byte 0
    std::array<std::uint8_t, 4> within{};     // nodes in the block ahead of each byte
  };

  static constexpr std::array<std::uint8_t, 256> ONES = [] {
    std::array<std::uint8_t, 256> ones{};
    for (unsigned value = 1; value < 256; ++value)
      ones[value] = static_cast<std::uint8_t>(ones[value / 2] + value % 2);
    return ones;
  }();

  std::size_t columns_ = 0;
  std::vector<Block> blocks_;
};

}  // namespace wendral::map
