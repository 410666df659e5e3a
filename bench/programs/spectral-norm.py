# spectral-norm: the spectral norm of an infinite matrix, n = 350
import math

n = 350


def eval_a(i, j):
    return 1.0 / ((i + j) * (i + j + 1) // 2 + i + 1)


def times_a(u):
    return [sum(eval_a(i, j) * u[j] for j in range(n)) for i in range(n)]


def times_at(u):
    return [sum(eval_a(j, i) * u[j] for j in range(n)) for i in range(n)]


def times_ata(u):
    return times_at(times_a(u))


u = [1.0] * n
for _ in range(10):
    v = times_ata(u)
    u = times_ata(v)
vbv = sum(ui * vi for ui, vi in zip(u, v))
vv = sum(vi * vi for vi in v)
print("%.9f" % math.sqrt(vbv / vv))
