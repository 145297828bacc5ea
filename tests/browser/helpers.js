// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only
'use strict';

// Shared by the browser suites: starting the demo host, finding and launching the
// system's Chromium, and where screenshots go.

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const rootDir = path.join(__dirname, '../..');
const buildDir = process.env.TARVEL_BUILD_DIR || path.join(rootDir, 'build');
const demoPath = path.join(buildDir, 'examples/tarvel/greenhouse/tarveldemo');
const artifactsDir = process.env.TARVEL_ARTIFACTS_DIR || path.join(buildDir, 'test-artifacts');
// Sanitizer builds start and run several times slower.
const timeoutMs = process.env.TARVEL_SANITIZED ? 60000 : 15000;

// Starts the demo host and resolves once it has printed the address it serves.
function startDemo(args = ['--port', '0']) {
    if (!fs.existsSync(demoPath))
        throw new Error(`The demo host is not built: ${demoPath} is missing (build target tarveldemo)`);
    return new Promise((resolve, reject) => {
        const child = spawn(demoPath, args, { stdio: ['ignore', 'pipe', 'pipe'] });
        let stdout = '';
        let stderr = '';
        let started = false;
        const exited = new Promise((done) => {
            child.on('exit', (code, signal) => done({ code, signal }));
        });
        const timer = setTimeout(() => {
            child.kill('SIGKILL');
            reject(new Error(`The demo host printed no address in time; stdout:\n${stdout}\nstderr:\n${stderr}`));
        }, timeoutMs);
        child.stdout.on('data', (chunk) => {
            stdout += chunk;
            const match = /^QtTarvel demo: (http:\/\/\S+)$/m.exec(stdout);
            if (match && !started) {
                started = true;
                clearTimeout(timer);
                const url = new URL(match[1]);
                resolve({
                    child,
                    url: url.href,
                    port: Number(url.port),
                    exited,
                    stdout: () => stdout,
                    stderr: () => stderr,
                    stop: () => stopDemo(child, exited),
                });
            }
        });
        child.stderr.on('data', (chunk) => {
            stderr += chunk;
        });
        exited.then(({ code, signal }) => {
            clearTimeout(timer);
            if (!started)
                reject(new Error(`The demo host exited (${code ?? signal}) before serving; stderr:\n${stderr}`));
        });
    });
}

// SIGTERM, then the exit status once the host is gone.
async function stopDemo(child, exited) {
    if (child.exitCode === null && child.signalCode === null)
        child.kill('SIGTERM');
    return exited;
}

function findOnPath(names) {
    for (const dir of (process.env.PATH || '').split(path.delimiter)) {
        for (const name of names) {
            const candidate = path.join(dir, name);
            try {
                fs.accessSync(candidate, fs.constants.X_OK);
                return candidate;
            } catch {
                // not here
            }
        }
    }
    return null;
}

// The distribution's Chromium, never a downloaded browser. A missing or broken browser is
// an error, not a reason to skip.
async function launchBrowser() {
    const executablePath = findOnPath(['chromium', 'chromium-browser']);
    if (!executablePath) {
        throw new Error('Chromium was not found on PATH. Install it with "apt-get install chromium" '
            + '(./run.sh test does so); the browser suite cannot run without it.');
    }
    const { chromium } = require('playwright-core');
    const args = ['--disable-gpu', '--disable-background-networking', '--disable-component-update',
        '--disable-sync', '--no-first-run'];
    // Chromium refuses to start as root inside its own sandbox.
    if (typeof process.getuid === 'function' && process.getuid() === 0)
        args.push('--no-sandbox');
    try {
        return await chromium.launch({ executablePath, args, timeout: timeoutMs });
    } catch (error) {
        throw new Error(`Chromium (${executablePath}) could not be started: ${error.message}`);
    }
}

// Opens a page and records what shows up in its console as errors, and as warnings once
// the page is ready. Before that, the client may rightly warn about host updates that reach
// it between its init request and the answer, when it has no proxies yet.
async function openPage(context, url) {
    const page = await context.newPage();
    const problems = [];
    page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
    page.on('console', (message) => {
        if (message.type() === 'error' || (message.type() === 'warning' && page.isReady))
            problems.push(`console.${message.type()}: ${message.text()}`);
    });
    page.on('requestfailed', (request) => problems.push(`request failed: ${request.url()}`));
    page.problems = problems;
    page.isReady = false;
    await page.goto(url);
    return page;
}

async function waitUntilReady(page) {
    await page.waitForSelector('body[data-state="ready"]', { timeout: timeoutMs });
    page.isReady = true;
}

async function screenshot(page, name) {
    fs.mkdirSync(artifactsDir, { recursive: true });
    const file = path.join(artifactsDir, name);
    await page.screenshot({ path: file, fullPage: true });
    return file;
}

// What sticks out sideways at the page's width: the page itself, a scroll container that
// scrolls sideways, and an element whose right edge passes the window's with nothing
// between it and the page that clips it. Text cut with an ellipsis clips itself and counts
// as fitting.
function overflowingElements(page) {
    return page.evaluate(() => {
        const width = document.documentElement.clientWidth;
        const name = (node) => node.tagName.toLowerCase() + (node.id ? `#${node.id}` : '')
            + [...node.classList].map((className) => `.${className}`).join('');
        const clipped = (node) => {
            for (let parent = node.parentElement; parent && parent !== document.body; parent = parent.parentElement) {
                if (getComputedStyle(parent).overflowX !== 'visible')
                    return true;
            }
            return false;
        };
        const found = [];
        if (document.documentElement.scrollWidth > width)
            found.push(`the page is ${document.documentElement.scrollWidth} px wide`);
        for (const node of document.body.querySelectorAll('*')) {
            const style = getComputedStyle(node);
            if (style.display === 'none' || node.getClientRects().length === 0)
                continue;
            if ((style.overflowX === 'auto' || style.overflowX === 'scroll') && node.scrollWidth > node.clientWidth + 1)
                found.push(`${name(node)} scrolls sideways: ${node.scrollWidth} px in ${node.clientWidth}`);
            const box = node.getBoundingClientRect();
            if (box.width > 0 && box.right > width + 1 && !clipped(node))
                found.push(`${name(node)} ends at ${Math.round(box.right)} px`);
        }
        return found;
    });
}

module.exports = {
    overflowingElements,
    rootDir,
    buildDir,
    demoPath,
    artifactsDir,
    timeoutMs,
    startDemo,
    launchBrowser,
    openPage,
    waitUntilReady,
    screenshot,
};
