// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only
'use strict';

// The demo page and the object inspector at the widths of a desktop, a tablet and a phone:
// nothing sticks out sideways or needs a sideways scroll, and the inspector's member names
// keep a column wide enough to be read. Screenshots of each go to the test artifacts.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');

const {
    startDemo, launchBrowser, openPage, waitUntilReady, screenshot, overflowingElements, timeoutMs,
} = require('./helpers');

const widths = [1280, 768, 390];

// Each page as a user first sees it, with what is open once it has loaded.
const pages = [
    {
        name: 'demo',
        path: '/',
        async show(page) {
            await page.waitForSelector('#task-list li.task', { timeout: timeoutMs });
            await page.click('#compute');
            await page.waitForFunction(() => document.getElementById('compute-result').textContent === '42', null, { timeout: timeoutMs });
        },
    },
    {
        name: 'inspector',
        path: '/inspector/',
        async show(page) {
            await page.click('#registered-objects button[data-id="calculator"]');
            const add = page.locator('#methods tr[data-method="add(int,int)"]');
            await add.waitFor({ timeout: timeoutMs });
            await add.locator('button').click();
            await page.waitForSelector('#methods tr[data-method="add(int,int)"] .call-result', { timeout: timeoutMs });
        },
    },
    {
        name: 'inspector-model',
        path: '/inspector/#catalogue',
        async show(page) {
            await page.waitForSelector('#model-rows .model-row', { timeout: timeoutMs });
        },
    },
];

describe('pages at 1280, 768 and 390 px', () => {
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

    for (const { name, path, show } of pages) {
        it(`the ${name} fits every width`, async () => {
            for (const width of widths) {
                const context = await browser.newContext({ viewport: { width, height: 844 } });
                const page = await openPage(context, new URL(path, demo.url).href);
                await waitUntilReady(page);
                await show(page);
                await screenshot(page, `${name}-${width}.png`);
                assert.deepEqual(await overflowingElements(page), [], `the ${name} at ${width} px`);
                if (name === 'inspector') {
                    // A member's name that wraps has a column of 140 px at least: names never
                    // wrap letter by letter in a narrow column.
                    const squeezed = await page.$$eval('.members td.name', (cells) => cells.flatMap((cell) => {
                        const range = document.createRange();
                        range.selectNodeContents(cell.firstChild);
                        const lines = new Set([...range.getClientRects()].map((line) => Math.round(line.top))).size;
                        const cellWidth = cell.getBoundingClientRect().width;
                        return lines > 1 && cellWidth < 140 ? [`${cell.firstChild.textContent} in ${lines} lines of ${cellWidth} px`] : [];
                    }));
                    assert.deepEqual(squeezed, [], `member names at ${width} px`);
                }
                assert.deepEqual(page.problems, [], `the ${name} at ${width} px`);
                await context.close();
            }
        });
    }

    // Last, since it takes the host away.
    it('the demo page fits every width while its host is down', async () => {
        const contexts = [];
        const open = [];
        for (const width of widths) {
            const context = await browser.newContext({ viewport: { width, height: 844 } });
            const page = await openPage(context, demo.url);
            await waitUntilReady(page);
            contexts.push(context);
            open.push({ width, page });
        }
        await demo.stop();
        demo = null;
        for (const { width, page } of open) {
            await page.waitForSelector('#offline-notice:not([hidden])', { timeout: timeoutMs });
            await screenshot(page, `demo-offline-${width}.png`);
            assert.deepEqual(await overflowingElements(page), [], `the offline demo at ${width} px`);
            const notice = await page.locator('#offline-notice').boundingBox();
            const button = await page.locator('#retry-now').boundingBox();
            assert.ok(button.x >= notice.x && button.x + button.width <= notice.x + notice.width,
                `the retry button is outside the notice at ${width} px`);
        }
        await Promise.all(contexts.map((context) => context.close()));
    });
});
