-- binary-trees: allocate and walk perfect binary trees, max depth 14
local n = 14

local function make_tree(depth)
  if depth == 0 then return {} end
  depth = depth - 1
  return {make_tree(depth), make_tree(depth)}
end

local function check_tree(tree)
  if tree[1] == nil then return 1 end
  return 1 + check_tree(tree[1]) + check_tree(tree[2])
end

local min_depth = 4
local max_depth = math.max(min_depth + 2, n)
local stretch_depth = max_depth + 1
print(string.format("stretch tree of depth %d\t check: %d", stretch_depth, check_tree(make_tree(stretch_depth))))

local long_lived = make_tree(max_depth)
for depth = min_depth, max_depth, 2 do
  local iterations = 2 ^ (max_depth - depth + min_depth) // 1
  local check = 0
  for _ = 1, iterations do check = check + check_tree(make_tree(depth)) end
  print(string.format("%d\t trees of depth %d\t check: %d", iterations, depth, check))
end
print(string.format("long lived tree of depth %d\t check: %d", max_depth, check_tree(long_lived)))
