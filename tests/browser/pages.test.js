// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only
'use strict';

// The demo page and the object inspector in Chromium, against a running demo host:
// values from the host, method calls from clicks, pages kept in sync, and the inspector
// browsing, calling and writing published objects.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');

const {
    buildDir, startDemo, launchBrowser, openPage, waitUntilReady: ready, screenshot, timeoutMs,
} = require('./helpers');
const { loadClient, connect } = require('../e2e/node/host.js');

// Resolves once the text of the first element matching the selector equals (or matches)
// the expectation.
async function waitForText(page, selector, expected) {
    const pattern = expected instanceof RegExp ? { source: expected.source, flags: expected.flags } : null;
    try {
        await page.waitForFunction(({ selector, text, pattern }) => {
            const node = document.querySelector(selector);
            const content = node ? node.textContent.trim() : null;
            if (content === null)
                return false;
            return pattern ? new RegExp(pattern.source, pattern.flags).test(content) : content === text;
        }, { selector, text: expected, pattern }, { timeout: timeoutMs });
    } catch (error) {
        const actual = await page.$eval(selector, (node) => node.textContent.trim()).catch(() => '(no such element)');
        throw new Error(`${selector} never showed ${expected}; it shows ${JSON.stringify(actual)}`);
    }
}

// Resolves once some entry of the activity list reads the text. The demo's sensor adds
// entries of its own at any time, so the awaited one need not stay on top.
async function waitForActivity(page, expected) {
    try {
        await page.waitForFunction((text) => [...document.querySelectorAll('#activity li .activity-text')]
            .some((node) => node.textContent.trim() === text), expected, { timeout: timeoutMs });
    } catch (error) {
        const actual = await texts(page, '#activity li .activity-text').catch(() => []);
        throw new Error(`the activity list never showed ${expected}; it shows ${JSON.stringify(actual)}`);
    }
}

function texts(page, selector) {
    return page.$$eval(selector, (nodes) => nodes.map((node) => node.textContent.trim()));
}

function taskRow(page, title) {
    return page.locator('#task-list li.task', { has: page.locator('.task-title', { hasText: title }) });
}

function assertNoProblems(...pages) {
    for (const page of pages)
        assert.deepEqual(page.problems, [], `${page.url()} reported problems`);
}

describe('pages in a browser', () => {
    let demo;
    let browser;
    let context;

    before(async () => {
        demo = await startDemo(['--port', '0']);
        browser = await launchBrowser();
        context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    });

    after(async () => {
        await context?.close();
        await browser?.close();
        await demo?.stop();
    });

    it('the demo page shows the values of the host objects', async () => {
        const page = await openPage(context, demo.url);
        await ready(page);

        assert.equal(await page.textContent('#board-title'), 'Greenhouse No. 3');
        await waitForText(page, '#clock', /^\d\d:\d\d:\d\d$/);
        await waitForText(page, '#temperature', /^-?\d+\.\d$/);
        assert.equal(await page.textContent('#unit-label'), '°C');
        assert.deepEqual(await texts(page, '.task-title'), ['Water the tomatoes', 'Repot the basil', 'Order seed trays']);
        assert.equal(await taskRow(page, 'Order seed trays').getAttribute('class'), 'task done');
        assert.equal(await page.textContent('#remaining'), '2 open');
        // Enumerations fill the choices.
        assert.deepEqual(await texts(page, '#task-priority option'), ['Low', 'Normal', 'High']);
        assert.deepEqual(await texts(page, '#operation option'), ['+', '−', '×', '÷', '^']);
        assert.deepEqual(await texts(page, '#unit-buttons button'), ['°C', '°F']);

        await screenshot(page, 'demo-page.png');
        assertNoProblems(page);
        await page.close();
    });

    it('a click calls a method and its result appears', async () => {
        const page = await openPage(context, demo.url);
        await ready(page);

        await page.click('#compute');
        await waitForText(page, '#compute-result', '42');
        // The computed signal carries the expression and the result.
        await waitForActivity(page, '6 × 7 = 42');

        // Division by zero gives NaN on the host, which travels as null.
        await page.selectOption('#operation', { label: '÷' });
        await page.fill('#operand-b', '0');
        await page.click('#compute');
        await waitForText(page, '#compute-result', 'undefined');

        // One method name, the overload chosen by the host from the arguments.
        const overloads = [
            ['add(2, 3)', '→ 5'],
            ['add(2.5, 0.25)', '→ 2.75'],
            ['add("green", "house")', '→ "greenhouse"'],
            ['add([1, 2, 3, 4])', '→ 10'],
        ];
        for (const [label, result] of overloads) {
            await page.click(`.overload button:text-is('${label}')`);
            await page.waitForFunction(({ label, result }) => {
                const button = [...document.querySelectorAll('.overload button')].find((b) => b.textContent === label);
                return button && button.nextElementSibling.textContent === result;
            }, { label, result }, { timeout: timeoutMs });
        }

        // No overload takes three arguments: the host says so, and names those there are.
        await page.click(`.overload button:text-is('add(1, 2, 3)')`);
        await page.waitForFunction(() => {
            const button = [...document.querySelectorAll('.overload button')].find((b) => b.textContent === 'add(1, 2, 3)');
            return button && /^✕ .*\(noMatchingOverload\) Candidates: .*add\(int,int\)/.test(button.nextElementSibling.textContent);
        }, null, { timeout: timeoutMs });

        // A returned map.
        await page.click('#summarise');
        await page.waitForSelector('#history-stats:not([hidden]) .stat', { timeout: timeoutMs });
        assert.deepEqual(await texts(page, '#history-stats dt'), ['count', 'mean', 'median', 'min', 'max']);

        await page.fill('#greet-name', 'Ada');
        await page.click('#greet-form button');
        await waitForText(page, '#greeting', 'Hello, Ada! Welcome to Greenhouse No. 3.');

        assertNoProblems(page);
        await page.close();
    });

    it('a call that takes seconds shows its progress and can be cancelled', async () => {
        const page = await openPage(context, demo.url);
        await ready(page);

        await page.click('#irrigate');
        await page.waitForFunction(() => document.querySelector('#irrigation-progress').value > 0,
            null, { timeout: timeoutMs });
        assert.equal(await page.isDisabled('#irrigate'), true);
        await page.click('#irrigate-cancel');
        await waitForText(page, '#irrigation-result', 'Cancelled.');
        await waitForActivity(page, 'Irrigation cancelled');
        assert.equal(await page.isDisabled('#irrigate'), false);
        const stopped = await page.$eval('#irrigation-progress', (bar) => bar.value);
        assert.ok(stopped < 100, `progress at ${stopped}`);

        assertNoProblems(page);
        await page.close();
    });

    it('two open pages show the changes made on the host', async () => {
        const first = await openPage(context, demo.url);
        const second = await openPage(context, demo.url);
        await Promise.all([ready(first), ready(second)]);

        // The timer-driven clock ticks in both.
        const clocks = [await first.textContent('#clock'), await second.textContent('#clock')];
        await Promise.all([first, second].map((page, i) => page.waitForFunction(
            (before) => document.querySelector('#clock').textContent !== before, clocks[i], { timeout: timeoutMs })));
        await waitForText(first, '#clients', /^[2-9]$/);

        // A property written by one client.
        await first.fill('#title-input', 'Tarvel Gardens');
        await first.click('#title-form button');
        await waitForText(second, '#board-title', 'Tarvel Gardens');
        await waitForActivity(second, 'Renamed to “Tarvel Gardens”');

        await second.click('#unit-buttons button[data-unit="Fahrenheit"]');
        await waitForText(first, '#unit-label', '°F');
        await waitForText(first, '#threshold-note', /alert level of 73\.4 °F/);

        // A new object, returned to one page and announced to the other.
        await first.fill('#task-title', 'Open the vents');
        await first.selectOption('#task-priority', { label: 'High' });
        await first.click('#task-form button');
        await taskRow(second, 'Open the vents').waitFor({ timeout: timeoutMs });
        assert.equal(await taskRow(second, 'Open the vents').locator('.priority').textContent(), 'High');

        // Its properties written from the other page.
        await taskRow(second, 'Open the vents').locator('input[type=checkbox]').check();
        await first.waitForFunction(() => [...document.querySelectorAll('#task-list li.task.done .task-title')]
            .some((title) => title.textContent === 'Open the vents'), null, { timeout: timeoutMs });
        await waitForText(first, '#remaining', '2 open');

        // Deleted through deleteLater from the first page: gone from both.
        await taskRow(first, 'Open the vents').locator('.task-delete').click();
        await taskRow(second, 'Open the vents').waitFor({ state: 'detached', timeout: timeoutMs });
        await taskRow(first, 'Open the vents').waitFor({ state: 'detached', timeout: timeoutMs });
        await waitForActivity(second, 'Task removed: Open the vents');

        await second.click('#unit-buttons button[data-unit="Celsius"]');
        await waitForText(first, '#unit-label', '°C');
        await first.fill('#title-input', 'Greenhouse No. 3');
        await first.click('#title-form button');
        await waitForText(second, '#board-title', 'Greenhouse No. 3');

        assertNoProblems(first, second);
        await Promise.all([first.close(), second.close()]);
    });

    it('the demo page lists the tasks through the model: rows added, edited and removed on the host', async () => {
        const page = await openPage(context, demo.url);
        await ready(page);
        // Another client that does not use the extension changes the list: the host's model
        // tells the page.
        const response = await fetch(new URL('/qtarvel.js', demo.url));
        const { QTarvel } = loadClient(await response.text());
        const other = await connect(`ws://127.0.0.1:${demo.port}/`, QTarvel);
        try {
            const { tasks } = other.channel.objects;
            const task = await tasks.addTask('Mist the ferns', tasks.Priority.High);
            const row = taskRow(page, 'Mist the ferns');
            await row.waitFor({ timeout: timeoutMs });
            assert.equal(await row.getAttribute('data-row'), '3');
            assert.equal(await row.locator('.priority').textContent(), 'High');
            assert.equal(await page.textContent('#task-summary'), '4 tasks, 1 done');

            task.done = true;
            await page.waitForFunction(() => document.querySelector('#task-list li.task[data-row="3"]')
                ?.classList.contains('done'), null, { timeout: timeoutMs });
            // Removed above it: the row moves up.
            const repot = await tasks.find('Repot the basil');
            await repot.deleteLater();
            await page.waitForFunction(() => document.querySelector('#task-list li.task[data-row="2"] .task-title')
                ?.textContent === 'Mist the ferns', null, { timeout: timeoutMs });
            assert.deepEqual(await texts(page, '.task-title'), ['Water the tomatoes', 'Order seed trays', 'Mist the ferns']);

            // The page's edits go to the model's setData and reach the other client's object.
            await row.locator('.priority').click();
            await new Promise((resolve) => {
                const check = () => (task.priority === tasks.Priority.Low ? resolve() : setTimeout(check, 20));
                check();
            });
            await row.locator('.task-title').dblclick();
            await page.fill('#task-list .task-rename', 'Mist the orchids');
            await page.press('#task-list .task-rename', 'Enter');
            await waitForText(page, '#task-list li.task[data-row="2"] .task-title', 'Mist the orchids');
            await new Promise((resolve) => {
                const check = () => (task.title === 'Mist the orchids' ? resolve() : setTimeout(check, 20));
                check();
            });

            await task.deleteLater();
            await taskRow(page, 'Mist the orchids').waitFor({ state: 'detached', timeout: timeoutMs });
            await tasks.addTask('Repot the basil', tasks.Priority.Normal);
            await taskRow(page, 'Repot the basil').waitFor({ timeout: timeoutMs });
        } finally {
            other.ws.close();
        }
        assertNoProblems(page);
        await page.close();
    });

    it('the inspector lists the objects, calls methods and browses returned objects', async () => {
        const page = await openPage(context, new URL('/inspector/', demo.url).href);
        await ready(page);

        assert.deepEqual(await page.$$eval('#registered-objects button', (buttons) => buttons.map((b) => b.dataset.id)),
            ['board', 'calculator', 'catalogue', 'sensor', 'tasks']);
        // The seeded tasks arrived inside the tasks property.
        await waitForText(page, '#wrapped-count', '3');

        // Properties follow the host's updates.
        await page.click('#registered-objects button[data-id="board"]');
        const time = page.locator('#properties tr[data-property="time"] td.value');
        const shown = await time.textContent();
        await page.waitForFunction((before) =>
            document.querySelector('#properties tr[data-property="time"] td.value').textContent !== before,
        shown, { timeout: timeoutMs });

        // A write that the host refuses is reported and leaves the host's value in place.
        await page.click('#registered-objects button[data-id="sensor"]');
        await page.click('#properties tr[data-property="threshold"] button');
        await page.fill('#properties tr.edit-row textarea', '"warm"');
        await page.click('#properties tr.edit-row button:text("Write threshold")');
        await waitForText(page, '#call-error', /^Refused: .*\(valueNotConvertible\)$/);
        await waitForText(page, '#properties tr[data-property="threshold"] td.value', /^\d+(\.\d+)?$/);

        // A method call with a field per typed argument, the enumeration's keys to pick from,
        // and the signal it emits.
        await page.click('#registered-objects button[data-id="calculator"]');
        await page.click('#signals tr[data-signal="computed(QString,double)"] button');
        const compute = page.locator('#methods tr[data-method="compute(Calculator::Operation,double,double)"]');
        await compute.locator('select[data-parameter="operation"]').selectOption({ label: 'Multiply' });
        await compute.locator('input[data-parameter="a"]').fill('6');
        await compute.locator('input[data-parameter="b"]').fill('7');
        await compute.locator('button').click();
        await waitForText(page, '#methods tr[data-method^="compute("] .call-result .json-number', '42');
        await waitForText(page, '#signal-log li:first-child', /calculator\.computed\(QString,double\) \("6 × 7 = 42", 42\)$/);

        // A plain overloaded name leaves the overload to the host and takes a JSON array of
        // arguments; anything else is refused before anything is sent.
        const add = page.locator('#methods tr[data-method="add"]');
        await add.locator('input').fill('{"a": 1}');
        await add.locator('button').click();
        await waitForText(page, '#methods tr[data-method="add"] .call-result.error', /must be a JSON array/);
        await add.locator('input').fill('[2, 3]');
        await add.locator('button').click();
        await waitForText(page, '#methods tr[data-method="add"] .call-result .json-number', '5');
        // The host's refusal, with its reason.
        await add.locator('input').fill('[1, 2, 3]');
        await add.locator('button').click();
        await waitForText(page, '#methods tr[data-method="add"] .call-result.error', /\(noMatchingOverload\) Candidates: /);

        // A returned object can be followed, written and deleted.
        await page.click('#registered-objects button[data-id="tasks"]');
        const addTask = page.locator('#methods tr[data-method="addTask"]');
        await addTask.locator('input').fill('["Inspect the seedlings"]');
        await addTask.locator('button').click();
        const link = addTask.locator('.call-result .object-link');
        await link.waitFor({ timeout: timeoutMs });
        const id = await link.getAttribute('title');
        await link.click();
        await waitForText(page, '#object-kind', 'wrapped');
        assert.equal(await page.textContent('#object-id'), id.replace(/^Inspect /, ''));
        await waitForText(page, '#properties tr[data-property="title"] td.value', '"Inspect the seedlings"');

        await page.click('#properties tr[data-property="done"] button');
        await page.fill('#properties tr.edit-row textarea', 'true');
        await page.click('#properties tr.edit-row button:text("Write done")');
        await waitForText(page, '#properties tr[data-property="done"] td.value', 'true');
        await screenshot(page, 'inspector.png');

        await page.locator('#methods tr[data-method="deleteLater()"] button').click();
        await waitForText(page, '#detail-empty strong', 'Object gone');
        await waitForText(page, '#wrapped-count', '3');

        assertNoProblems(page);
        await page.close();
    });

    it('the inspector shows a pending call\'s progress and cancels it', async () => {
        const page = await openPage(context, new URL('/inspector', demo.url).href);
        await ready(page);

        await page.click('#registered-objects button[data-id="board"]');
        const irrigate = page.locator('#methods tr[data-method^="irrigate"]');
        await irrigate.locator('input').first().fill('5');
        await irrigate.locator('td.actions button').click();
        await waitForText(page, '#methods tr[data-method^="irrigate"] .call-result .pending', /^Calling… \d+$/);
        await irrigate.locator('.call-result button.cancel-call').click();
        await waitForText(page, '#methods tr[data-method^="irrigate"] .call-result.error', /aborted/);
    });

    it('the inspector shows a model as a table that reads the rows scrolled to and edits cells the flags allow', async () => {
        const page = await openPage(context, new URL('/inspector/#catalogue', demo.url).href);
        await ready(page);
        await page.waitForSelector('#model-rows .model-row', { timeout: timeoutMs });
        assert.equal(await page.textContent('#model-summary'), '1000000 rows × 4 columns');
        assert.deepEqual(await texts(page, '#model-head span'), ['#', 'Lot', 'Variety', 'Germination %', 'Note']);
        assert.equal(await page.textContent('#model-rows .model-row[data-row="0"] .model-cell'), '"Lot 0000001"');
        // Only the note column is editable.
        assert.deepEqual(await page.$$eval('#model-rows .model-row[data-row="0"] .model-cell',
            (cells) => cells.map((cell) => cell.classList.contains('editable'))), [false, false, false, true]);
        const fetches = () => page.evaluate(() => document.querySelectorAll('#model-rows .model-row').length);
        assert.ok(await fetches() <= 100, 'a window of rows, not the model');

        // Scrolled to the middle: the window moves there.
        await page.$eval('#model-scroll', (node) => { node.scrollTop = node.scrollHeight / 2; });
        const lot = (row) => page.locator(`#model-rows .model-row[data-row="${row}"] .model-cell[data-column="0"]`);
        await lot(500005).waitFor({ timeout: timeoutMs });
        assert.equal(await lot(500005).textContent(), '"Lot 0500006"');
        const onScreen = await page.evaluate(() => {
            const view = document.getElementById('model-scroll').getBoundingClientRect();
            return [...document.querySelectorAll('#model-rows .model-row')].filter((row) => {
                const box = row.getBoundingClientRect();
                return box.bottom > view.top + 1 && box.top < view.bottom - 1;
            }).map((row) => Number(row.dataset.row));
        });
        assert.ok(onScreen.length >= 10 && onScreen.every((row) => Math.abs(row - 500000) < 50), `rows on screen: ${onScreen}`);

        // An edit through setData comes back in the window.
        const note = page.locator(`#model-rows .model-row[data-row="${onScreen[1]}"] .model-cell[data-column="3"]`);
        await note.dblclick();
        await page.fill('#model-rows .model-editor', 'sown in March');
        await page.press('#model-rows .model-editor', 'Enter');
        await waitForText(page, `#model-rows .model-row[data-row="${onScreen[1]}"] .model-cell[data-column="3"]`, '"sown in March"');
        await screenshot(page, 'inspector-model.png');

        // A list model's roles are its columns; a value the model refuses is reported.
        await page.click('#registered-objects button[data-id="tasks"]');
        await page.waitForFunction(() => document.querySelector('#model-summary')?.textContent === '3 rows × 1 column',
            null, { timeout: timeoutMs });
        assert.deepEqual(await texts(page, '#model-head span'), ['#', 'title', 'done', 'priority', 'created', 'task']);
        const title = page.locator('#model-rows .model-row[data-row="0"] .model-cell[data-role="title"]');
        assert.equal(await title.textContent(), '"Water the tomatoes"');
        await title.dblclick();
        await page.fill('#model-rows .model-editor', '   ');
        await page.press('#model-rows .model-editor', 'Enter');
        await waitForText(page, '#call-error', /\(notEditable\)$/);
        assert.equal(await title.textContent(), '"Water the tomatoes"');
        // A task object in its role leads to the task.
        await page.locator('#model-rows .model-row[data-row="0"] .model-cell[data-role="task"] .object-link').click();
        await waitForText(page, '#properties tr[data-property="title"] td.value', '"Water the tomatoes"');
        assert.equal(await page.isHidden('#model-panel'), true, 'a task is no model');

        assertNoProblems(page);
        await page.close();
    });

    it('the inspector offers edits only where the host allows them and shows enumeration keys', async () => {
        const page = await openPage(context, new URL('/inspector/#sensor', demo.url).href);
        await ready(page);
        await waitForText(page, '#object-id', 'sensor');

        const row = (name) => page.locator(`#properties tr[data-property="${name}"]`);
        assert.equal(await row('temperature').locator('button').count(), 0, 'temperature has no setter');
        assert.match(await row('temperature').locator('.type-name').textContent(), /^double · read-only$/);
        assert.equal(await row('threshold').locator('button').count(), 1);
        await waitForText(page, '#properties tr[data-property="unit"] td.value .json-enum', /^Celsius/);

        await page.click('#signals tr[data-signal="unitChanged"] button');
        await row('unit').locator('button').click();
        await page.locator('#properties tr.edit-row select').selectOption({ label: 'Fahrenheit' });
        await page.click('#properties tr.edit-row button:text("Write unit")');
        await waitForText(page, '#properties tr[data-property="unit"] td.value .json-enum', /^Fahrenheit/);
        // A notify signal's arguments arrive converted by Qt itself: an enumeration as its key.
        await waitForText(page, '#signal-log li:first-child', /sensor\.unitChanged \("Fahrenheit"\)$/);
        await row('unit').locator('button').click();
        await page.locator('#properties tr.edit-row select').selectOption({ label: 'Celsius' });
        await page.click('#properties tr.edit-row button:text("Write unit")');
        await waitForText(page, '#properties tr[data-property="unit"] td.value .json-enum', /^Celsius/);

        // Signals list their typed arguments.
        assert.match(await page.locator('#signals tr[data-signal="thresholdCrossed(double,bool)"] .type-name').textContent(),
            /^\(temperature: double, rising: bool\)$/);

        assertNoProblems(page);
        await page.close();
    });

    // Last: after all the pages did, the host still shuts down without a fault; under the
    // sanitizers, a leak or a use after free fails this.
    it('the host stops cleanly once the pages are closed', async () => {
        await context.close();
        context = null;
        const { code, signal } = await demo.stop();
        assert.equal(signal, null, demo.stderr());
        assert.equal(code, 0, demo.stderr());
        demo = null;
    });
});

describe('a page whose host goes away', () => {
    let demo;
    let browser;

    after(async () => {
        await browser?.close();
        await demo?.stop();
    });

    it('shows that it is offline, and its proxies work again without a reload once a new host is up', async () => {
        demo = await startDemo(['--port', '0']);
        const port = demo.port;
        browser = await launchBrowser();
        const page = await openPage(await browser.newContext(), demo.url);
        await ready(page);
        await page.evaluate(() => { window.loadedOnce = true; });
        await page.fill('#title-input', 'Before the restart');
        await page.click('#title-form button');
        await waitForText(page, '#board-title', 'Before the restart');

        // Killed mid-session: no goodbye on the socket.
        demo.child.kill('SIGKILL');
        await demo.exited;
        await page.waitForSelector('body[data-state="disconnected"]', { timeout: timeoutMs });
        assert.equal(await page.textContent('#connection-status'), 'Offline');
        assert.match(await page.getAttribute('#connection-status', 'title'), /Retrying in \d+ s \(attempt \d+\)/);

        demo = await startDemo(['--port', String(port)]);
        await page.waitForSelector('body[data-state="ready"]', { timeout: timeoutMs });
        assert.equal(await page.evaluate(() => window.loadedOnce), true, 'the page was not reloaded');
        // The same proxies, refreshed in place: the new host's values reach the callbacks
        // that the page connected before the restart...
        await waitForText(page, '#board-title', 'Greenhouse No. 3');
        assert.deepEqual(await texts(page, '.task-title'), ['Water the tomatoes', 'Repot the basil', 'Order seed trays']);
        // ...calls and writes go to the new host, and the subscription to a signal made
        // before the restart is in place again.
        await page.click('#compute');
        await waitForText(page, '#compute-result', '42');
        await waitForActivity(page, '6 × 7 = 42');
        await page.fill('#title-input', 'After the restart');
        await page.click('#title-form button');
        await waitForText(page, '#board-title', 'After the restart');
        await waitForText(page, '#clock', /^\d\d:\d\d:\d\d$/);
    });
});

// The page's clock is Playwright's, so that the countdown moves only when the test says so
// and no attempt is made but those the test asks for.
describe('the demo page while its host is down', () => {
    let demo;
    let browser;

    after(async () => {
        await browser?.close();
        await demo?.stop();
    });

    it('says why, counts down to the next attempt, and tries again at once on "Retry now"', async () => {
        demo = await startDemo(['--port', '0']);
        const port = demo.port;
        browser = await launchBrowser();
        const page = await openPage(await browser.newContext(), demo.url);
        await ready(page);
        assert.equal(await page.isHidden('#offline-notice'), true);
        await page.clock.install();

        demo.child.kill('SIGKILL');
        await demo.exited;
        demo = null;
        await page.waitForSelector('#offline-notice:not([hidden])', { timeout: timeoutMs });
        assert.equal(await page.textContent('#offline-reason'), `The connection to ws://127.0.0.1:${port}/ closed.`);
        await waitForText(page, '#offline-retry', /^Trying again in 1 s \(attempt 1\)\.$/);

        // Each press is an attempt of its own, and the waits grow: 250 ms doubled per
        // attempt, less up to half at random, so the fifth waits 2 to 4 s.
        for (let attempt = 2; attempt <= 5; ++attempt) {
            await page.click('#retry-now');
            await waitForText(page, '#offline-retry', new RegExp(`^Trying again in \\d s \\(attempt ${attempt}\\)\\.$`));
        }
        assert.match(await page.textContent('#offline-reason'), /^The connection to ws:\/\/127\.0\.0\.1:\d+\/ failed\.$/);
        const seconds = Number(/in (\d) s/.exec(await page.textContent('#offline-retry'))[1]);
        assert.ok(seconds >= 2 && seconds <= 4, `the fifth attempt waits ${seconds} s`);
        await page.clock.runFor(1000);
        await waitForText(page, '#offline-retry', `Trying again in ${seconds - 1} s (attempt 5).`);

        // The host is back; the wait is not over, and a press connects at once.
        demo = await startDemo(['--port', String(port)]);
        await page.click('#retry-now');
        await page.waitForSelector('body[data-state="ready"]', { timeout: timeoutMs });
        assert.equal(await page.isHidden('#offline-notice'), true);
        await page.click('#compute');
        await waitForText(page, '#compute-result', '42');
    });
});

// The inspector knows no class of the demo: pointed at the QML example, it shows that host's
// objects instead.
describe('the inspector against another host', () => {
    let demo;
    let qmlHost;
    let browser;

    function startQmlHost() {
        const hostPath = path.join(buildDir, 'examples/tarvel/qmlhost/qmlhost');
        if (!fs.existsSync(hostPath))
            throw new Error(`The QML example is not built: ${hostPath} is missing`);
        return new Promise((resolve, reject) => {
            const child = spawn(hostPath, ['--port', '0', '--interval', '100'], { stdio: ['ignore', 'pipe', 'pipe'] });
            let stdout = '';
            let stderr = '';
            child.stderr.on('data', (chunk) => {
                stderr += chunk;
            });
            child.stdout.on('data', (chunk) => {
                stdout += chunk;
                const match = /serving on (ws:\/\/\S+)/.exec(stdout);
                if (match)
                    resolve({ child, url: match[1] });
            });
            child.on('exit', (code, signal) => reject(new Error(`qmlhost exited (${code ?? signal}):\n${stderr}`)));
        });
    }

    after(async () => {
        await browser?.close();
        await demo?.stop();
        qmlHost?.child.kill('SIGTERM');
    });

    it('lists, watches and calls the objects of a QML document', async () => {
        [demo, qmlHost] = await Promise.all([startDemo(['--port', '0']), startQmlHost()]);
        browser = await launchBrowser();
        const url = new URL('/inspector/', demo.url);
        url.searchParams.set('ws', qmlHost.url);
        const page = await openPage(await browser.newContext(), url.href);
        await ready(page);

        assert.equal(await page.inputValue('#endpoint'), qmlHost.url);
        assert.deepEqual(await page.$$eval('#registered-objects button', (buttons) => buttons.map((b) => b.dataset.id)),
            ['counter']);
        await waitForText(page, '#object-id', 'counter');

        // The document's timer keeps counting.
        const value = page.locator('#properties tr[data-property="value"] td.value');
        const before = Number(await value.textContent());
        await page.waitForFunction((shown) =>
            Number(document.querySelector('#properties tr[data-property="value"] td.value').textContent) > shown,
        before, { timeout: timeoutMs });

        const increment = page.locator('#methods tr[data-method="increment()"]');
        await increment.locator('button').click();
        await waitForText(page, '#methods tr[data-method="increment()"] .call-result .json-number', /^\d+$/);

        assertNoProblems(page);
    });
});

describe('the inspector on its own', () => {
    let demo;
    let browser;

    before(async () => {
        demo = await startDemo(['--port', '0']);
        browser = await launchBrowser();
    });

    after(async () => {
        await browser?.close();
        await demo?.stop();
    });

    function inspectorUrl(ws) {
        const url = new URL('/inspector/', demo.url);
        if (ws !== undefined)
            url.searchParams.set('ws', ws);
        return url.href;
    }

    async function closedPort() {
        const server = net.createServer();
        await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
        const { port } = server.address();
        await new Promise((resolve) => server.close(resolve));
        return port;
    }

    // The browser itself logs the failed WebSocket of the unreachable case, so these pages
    // are not checked for console problems.
    it('says what is wrong with the address it was given', async () => {
        const cases = [
            { ws: 'not a url', message: /“not a url” is not a valid address\. .*ws:\/\/127\.0\.0\.1:8470\// },
            { ws: 'http://127.0.0.1:8470/', message: /is not a WebSocket address: it starts with ws:\/\/ or wss:\/\// },
            { ws: `ws://127.0.0.1:${await closedPort()}/`, message: /^No host answers at ws:\/\/127\.0\.0\.1:\d+\/\. Check the address/ },
        ];
        const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
        for (const { ws, message } of cases) {
            const page = await openPage(context, inspectorUrl(ws));
            await page.waitForSelector('body[data-state="disconnected"]', { timeout: timeoutMs });
            await waitForText(page, '#connection-message', message);
            assert.equal(await page.textContent('#connection-status'), 'Offline');
            await page.close();
        }

        // Mended in place: the message goes once a host answers.
        const page = await openPage(context, inspectorUrl('ws://'));
        await waitForText(page, '#connection-message', /is not a valid address/);
        await page.fill('#endpoint', new URL(demo.url).href.replace(/^http/, 'ws'));
        await page.click('#endpoint-form button');
        await ready(page);
        assert.equal(await page.isHidden('#connection-message'), true);
        await context.close();
    });

    it('fits a window 768 px wide', async () => {
        const context = await browser.newContext({ viewport: { width: 768, height: 800 } });
        const page = await openPage(context, inspectorUrl());
        await ready(page);
        await page.click('#registered-objects button[data-id="calculator"]');
        await page.waitForSelector('#methods tr[data-method="add(int,int)"]', { timeout: timeoutMs });
        assert.equal(await page.evaluate(() => document.documentElement.scrollWidth), 768);
        // Nothing in the detail column needs a horizontal scroll to be reached.
        assert.ok(await page.$eval('#detail', (detail) => detail.scrollWidth <= detail.clientWidth));
        const box = async (selector) => page.locator(selector).boundingBox();
        const [sidebar, detail, logs] = await Promise.all([box('.sidebar'), box('#detail'), box('.log-panel')]);
        assert.ok(detail.width >= 400, `the detail column is ${detail.width} px wide`);
        assert.ok(sidebar.x + sidebar.width <= detail.x, 'the object list and the detail overlap');
        assert.ok(logs.width > 0 && logs.y >= detail.y + detail.height - 1, 'the logs are not below the detail');
        await screenshot(page, 'inspector-768.png');
        assertNoProblems(page);
        await context.close();
    });
});
