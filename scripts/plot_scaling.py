#!/usr/bin/env python3
"""Draws the reaching tree's thread scaling as a small SVG line chart.

    scripts/plot_scaling.py OUT.svg THREADS:SECONDS ... [-- THREADS:SECONDS ...]

Each argument is one measurement (for example 1:4.24 4:1.90); the chart shows the
seconds against the thread count and the speed-up over one thread beside each point.
Measurements after "--" are a second series (drawn dashed, in orange): the build
alone first, then the whole command, for instance.
"""
import sys


def main():
    out = sys.argv[1]
    rest = sys.argv[2:]
    cut = rest.index('--') if '--' in rest else len(rest)
    series = [sorted((int(a.split(':')[0]), float(a.split(':')[1])) for a in part)
              for part in (rest[:cut], rest[cut + 1:]) if part]
    labels = ['build alone', 'whole command (tree > /dev/null)'] if len(series) > 1 else []
    width, height, left, bottom, top, right = 420, 260, 50, 40, 20, 20
    every = [p for s in series for p in s]
    max_t = max(t for t, _ in every)
    max_s = max(s for _, s in every) * 1.1
    x = lambda t: left + (width - left - right) * (t - 1) / max(max_t - 1, 1)
    y = lambda s: height - bottom - (height - bottom - top) * s / max_s
    parts = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
             f'font-family="sans-serif" font-size="11">',
             f'<rect width="{width}" height="{height}" fill="white"/>',
             f'<line x1="{left}" y1="{height - bottom}" x2="{width - right}" y2="{height - bottom}" stroke="black"/>',
             f'<line x1="{left}" y1="{top}" x2="{left}" y2="{height - bottom}" stroke="black"/>']
    for t in sorted({t for t, _ in every}):
        parts.append(f'<text x="{x(t):.1f}" y="{height - bottom + 14}" text-anchor="middle">{t}</text>')
    steps = 5
    for k in range(steps + 1):
        s = max_s * k / steps
        parts.append(f'<text x="{left - 6}" y="{y(s) + 4:.1f}" text-anchor="end">{s:.1f}</text>')
        parts.append(f'<line x1="{left}" y1="{y(s):.1f}" x2="{width - right}" y2="{y(s):.1f}" stroke="#ddd"/>')
    parts.append(f'<text x="{(left + width - right) / 2}" y="{height - 6}" text-anchor="middle">threads</text>')
    parts.append(f'<text x="12" y="{(top + height - bottom) / 2}" text-anchor="middle" '
                 f'transform="rotate(-90 12 {(top + height - bottom) / 2})">seconds</text>')
    for k, points in enumerate(series):
        colour = '#1f77b4' if k == 0 else '#ff7f0e'
        dash = '' if k == 0 else ' stroke-dasharray="5,3"'
        path = ' '.join(f'{x(t):.1f},{y(s):.1f}' for t, s in points)
        parts.append(f'<polyline points="{path}" fill="none" stroke="{colour}" stroke-width="2"{dash}/>')
        base = dict(points).get(1)
        for t, s in points:
            parts.append(f'<circle cx="{x(t):.1f}" cy="{y(s):.1f}" r="3" fill="{colour}"/>')
            if base:
                parts.append(f'<text x="{x(t) + 5:.1f}" y="{y(s) - 6:.1f}" fill="{colour}">{base / s:.1f}x</text>')
        if labels:
            ly = top + 4 + 14 * k
            parts.append(f'<line x1="{width - right - 190}" y1="{ly}" x2="{width - right - 170}" y2="{ly}" '
                         f'stroke="{colour}" stroke-width="2"{dash}/>')
            parts.append(f'<text x="{width - right - 165}" y="{ly + 4}">{labels[k]}</text>')
    parts.append('</svg>')
    with open(out, 'w') as f:
        f.write('\n'.join(parts) + '\n')


if __name__ == '__main__':
    main()
