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

// The node id of each cell of a grid, or -1: one bit per cell and the count of nodes before
// each run of 32 cells, a quarter of a byte per cell where a raster of ids takes four.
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
        if (!is_node(row, column)) continue;
        block.bits |= std::uint32_t{1} << (cell % 32);
        ++count;
      }
  }

  std::int32_t operator()(int row, int column) const {
    const std::size_t cell =
        static_cast<std::size_t>(row) * columns_ + static_cast<std::size_t>(column);
    const Block& block = blocks_[cell / 32];
    const std::uint32_t bit = std::uint32_t{1} << (cell % 32);
    if ((block.bits & bit) == 0) return -1;
    return static_cast<std::int32_t>(block.before + ones(block.bits & (bit - 1)));
  }

 private:
  struct Block {
    std::uint32_t before = 0;  // nodes in the cells ahead of this block
    std::uint32_t bits = 0;    // one per cell, the block's first cell in the lowest bit
  };

  // Counted in place: without a population-count instruction in the baseline target,
  // std::popcount becomes a library call.
  static std::uint32_t ones(std::uint32_t x) {
    x = x - ((x >> 1) & 0x55555555U);
    x = (x & 0x33333333U) + ((x >> 2) & 0x33333333U);
    x = (x + (x >> 4)) & 0x0F0F0F0FU;
    return (x * 0x01010101U) >> 24;
  }

  std::size_t columns_ = 0;
  std::vector<Block> blocks_;
};

}  // namespace wendral::map
