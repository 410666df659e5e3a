-- spectral-norm: the spectral norm of an infinite matrix, n = 350
local n = 350

local function A(i, j)
  local ij = i + j - 1
  return 1.0 / (ij * (ij - 1) * 0.5 + i)
end

local function Av(x, y)
  for i = 1, n do
    local s = 0.0
    for j = 1, n do s = s + A(i, j) * x[j] end
    y[i] = s
  end
end

local function Atv(x, y)
  for i = 1, n do
    local s = 0.0
    for j = 1, n do s = s + A(j, i) * x[j] end
    y[i] = s
  end
end

local function AtAv(x, y, t)
  Av(x, t)
  Atv(t, y)
end

local u, v, t = {}, {}, {}
for i = 1, n do u[i] = 1.0 end
for _ = 1, 10 do
  AtAv(u, v, t)
  AtAv(v, u, t)
end
local vBv, vv = 0.0, 0.0
for i = 1, n do
  local ui, vi = u[i], v[i]
  vBv = vBv + ui * vi
  vv = vv + vi * vi
end
print(string.format("%.9f", math.sqrt(vBv / vv)))
