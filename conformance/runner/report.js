// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only
'use strict';

// The static HTML report: one row per case, one column per target (a transport of a
// host, or a client adapter), each cell "pass", "fail" with the first difference, or
// "n/a" with the reason.

function escape(text) {
    return String(text).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
}

const LABELS = { pass: 'pass', fail: 'fail', na: 'n/a' };

function renderReport({ title, subject, version, targets, rows, started, seconds }) {
    const counts = { pass: 0, fail: 0, na: 0 };
    for (const row of rows) {
        for (const target of targets)
            ++counts[row.results[target].outcome];
    }
    const head = targets.map((t) => `<th scope="col">${escape(t)}</th>`).join('');
    const body = rows.map((row) => {
        const cells = targets.map((target) => {
            const { outcome, detail } = row.results[target];
            const inner = detail
                ? `<details><summary>${LABELS[outcome]}</summary><pre>${escape(detail)}</pre></details>`
                : LABELS[outcome];
            return `<td class="outcome ${outcome}" data-target="${escape(target)}" data-outcome="${outcome}">${inner}</td>`;
        }).join('');
        return `<tr data-case="${escape(row.id)}"><th scope="row"><code>${escape(row.id)}</code></th><td>${escape(row.purpose)}</td>${cells}</tr>`;
    }).join('\n');
    return `<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>${escape(title)}</title>
<style>
body { font-family: sans-serif; margin: 1.5em; color: #222; }
table { border-collapse: collapse; width: 100%; }
th, td { border: 1px solid #ccc; padding: 0.3em 0.5em; text-align: left; vertical-align: top; font-size: 0.9em; }
thead th { background: #eee; position: sticky; top: 0; }
td.pass { background: #dff0d8; }
td.fail { background: #f2dede; }
td.na { background: #f0f0f0; color: #666; }
td.fail details[open] { min-width: 40em; }
pre { white-space: pre-wrap; margin: 0.3em 0; font-size: 0.85em; }
.summary span { margin-right: 1.5em; }
</style>
</head>
<body>
<h1>${escape(title)}</h1>
<p>Subject: <code>${escape(subject)}</code>. Conformance kit ${escape(version)}, run ${escape(started)} in ${seconds.toFixed(1)} s.</p>
<p class="summary" id="summary"><span data-count="pass">${counts.pass} passed</span><span data-count="fail">${counts.fail} failed</span><span data-count="na">${counts.na} not applicable</span></p>
<table>
<thead><tr><th scope="col">case</th><th scope="col">purpose</th>${head}</tr></thead>
<tbody>
${body}
</tbody>
</table>
</body>
</html>
`;
}

module.exports = { renderReport };
