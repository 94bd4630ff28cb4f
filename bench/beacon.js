'use strict';
// Bench-only instrumentation for the sample server, loaded before it with
// `require`. It changes nothing the launcher sees except two things: every
// HTML page gets a script that requests /__bench_loaded from the page's `load`
// event, and that path answers 204. The server's own routes stay as they are.
//
// When KALVENTO_BENCH_EVENTS names a file, one line per event is appended to
// it synchronously: "<CLOCK_MONOTONIC ns> <pid> <event> [detail]". The bench
// reads the same clock, so the times compare directly with its own.

const fs = require('fs');
const http = require('http');

const EVENTS = process.env.KALVENTO_BENCH_EVENTS || '';
const BEACON_PATH = '/__bench_loaded';
const BEACON_SCRIPT =
    "<script>window.addEventListener('load', () => " +
    `fetch('${BEACON_PATH}', {cache: 'no-store'}));</script>`;

function record(event, detail = '') {
    if (!EVENTS) {
        return;
    }
    const suffix = detail ? ` ${detail}` : '';
    const line = `${process.hrtime.bigint()} ${process.pid} ${event}${suffix}\n`;
    try {
        fs.appendFileSync(EVENTS, line);
    } catch (err) {
        process.stderr.write(`beacon.js: cannot record ${event}: ${err.message}\n`);
    }
}

function pathOf(url) {
    const queryAt = url.indexOf('?');
    return queryAt < 0 ? url : url.slice(0, queryAt);
}

// Adds html before the end of a page body; anything that is not an HTML page passes unchanged.
function beforeBodyEnd(chunk, html) {
    if (typeof chunk !== 'string' || !chunk.includes('</body>')) {
        return chunk;
    }
    return chunk.replace('</body>', `${html}\n</body>`);
}

// Passes what the handler ends each answer with through rewrite(chunk) first.
function rewriteEnd(res, rewrite) {
    const end = res.end;
    res.end = function (chunk, ...rest) {
        return end.call(this, rewrite(chunk), ...rest);
    };
}

// Puts wrap(listener) in place of the request listener of every server made from here on.
function wrapServers(wrap) {
    const createServer = http.createServer;
    http.createServer = function (...args) {
        const at = args.findIndex((arg) => typeof arg === 'function');
        if (at >= 0) {
            args[at] = wrap(args[at]);
        }
        return createServer.apply(this, args);
    };
}

function instrument(listener) {
    return function instrumented(req, res) {
        const pathname = pathOf(req.url);
        record('request', `${req.method} ${pathname}`);
        res.on('finish', () => record('answered', `${req.method} ${pathname} ${res.statusCode}`));
        if (pathname === BEACON_PATH) {
            record('loaded');
            res.writeHead(204, {'Cache-Control': 'no-store'});
            res.end();
            return;
        }
        rewriteEnd(res, (chunk) => beforeBodyEnd(chunk, BEACON_SCRIPT));
        listener.call(this, req, res);
    };
}

wrapServers(instrument);
const createServer = http.createServer;
http.createServer = function (...args) {
    const server = createServer.apply(this, args);
    server.on('listening', () => record('listening', String(server.address().port)));
    return server;
};

process.on('exit', (code) => record('exit', String(code)));
record('start');

// Other bench modules write to the same file.
module.exports = {record, beforeBodyEnd, rewriteEnd, wrapServers};
