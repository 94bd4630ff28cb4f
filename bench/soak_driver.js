'use strict';
// Bench-only driver for bench/soak, loaded after bench/beacon.js and before the
// sample server. It adds a script to every HTML page that asks /__soak/next
// what to do on load: go to another page, start a download, show an alert, or
// wait while the bench measures. The plan comes from the environment:
//
//   KALVENTO_SOAK_PLAN       the steps in order, one letter each: l(oad), d(ownload), a(lert)
//   KALVENTO_SOAK_EVERY      the bench measures before every this many steps (and at the end)
//   KALVENTO_SOAK_BIG_MIB    the size of /__soak/groot.bin, for the throughput figure
//
// The bench reads the driver's state from /__soak/state, lets it go on with
// /__soak/go?at=STEP and asks for the big download with /__soak/big. Every
// other request reaches the sample server unchanged.

const path = require('path');
const {beforeBodyEnd, rewriteEnd, wrapServers} = require(path.join(__dirname, 'beacon.js'));

const PLAN = process.env.KALVENTO_SOAK_PLAN || '';
const EVERY = Number(process.env.KALVENTO_SOAK_EVERY || '500');
const BIG_BYTES = Number(process.env.KALVENTO_SOAK_BIG_MIB || '256') * 1024 * 1024;
const PAGES = ['/', '/over', '/factuur', '/venster'];
const DOWNLOAD = '/export/boekingen.csv';

const SCRIPT = `<script>
(() => {
    let first = true;
    const ask = () => {
        const url = first ? '/__soak/next?loaded=1' : '/__soak/next';
        first = false;
        fetch(url, {cache: 'no-store'}).then((r) => r.json()).then(act, () => setTimeout(ask, 200));
    };
    const act = (next) => {
        if (next.action === 'load') {
            location.href = next.url;
        } else if (next.action === 'download') {
            const link = document.createElement('a');
            link.href = next.url;
            document.body.appendChild(link);
            link.click();
            link.remove();
            setTimeout(ask, 0);
        } else if (next.action === 'alert') {
            alert('Soak ' + next.step);
            setTimeout(ask, 0);
        } else if (next.action !== 'done') {
            setTimeout(ask, next.action === 'wait' ? 50 : 200);
        }
    };
    window.addEventListener('load', ask);
})();
</script>`;

const state = {
    step: 0,          // the next step to hand out
    released: -1,     // the checkpoint the bench has measured and let go
    checkpoint: null, // the step the page waits at, while it waits
    alertOpen: null,  // the step of the alert the page shows, until it asks again
    loaded: 0,        // pages that ran this script
    downloadsHanded: 0,
    downloads: 0,     // download answers finished
    bigRequested: 0,  // big downloads asked for by the bench
    bigHanded: 0,     // ... and handed to the page
};

function json(res, value) {
    res.writeHead(200, {'Content-Type': 'application/json', 'Cache-Control': 'no-store'});
    res.end(JSON.stringify(value));
}

function next() {
    state.alertOpen = null;
    // A navigation before the download's answer has come would cancel it.
    if (state.downloads < state.downloadsHanded) {
        return {action: 'wait'};
    }
    if (state.bigHanded < state.bigRequested) {
        state.bigHanded += 1;
        return {action: 'download', url: `/__soak/groot.bin?n=${state.bigHanded}`};
    }
    const step = state.step;
    const atCheckpoint = step % EVERY === 0 || step === PLAN.length;
    if (atCheckpoint && state.released < step) {
        state.checkpoint = step;
        return {action: 'wait'};
    }
    state.checkpoint = null;
    if (step >= PLAN.length) {
        return {action: 'idle'};
    }
    state.step += 1;
    switch (PLAN[step]) {
        case 'd':
            state.downloadsHanded += 1;
            return {action: 'download', url: `${DOWNLOAD}?soak=${step}`};
        case 'a':
            state.alertOpen = step;
            return {action: 'alert', step};
        default:
            return {action: 'load', url: `${PAGES[step % PAGES.length]}?soak=${step}`};
    }
}

function big(res) {
    res.writeHead(200, {
        'Content-Type': 'application/octet-stream',
        'Content-Disposition': 'attachment; filename="groot.bin"',
        'Content-Length': String(BIG_BYTES),
        'Cache-Control': 'no-store',
    });
    const block = Buffer.alloc(1024 * 1024, 0x6b);
    let left = BIG_BYTES;
    const more = () => {
        while (left > 0) {
            const piece = left >= block.length ? block : block.subarray(0, left);
            left -= piece.length;
            if (!res.write(piece)) {
                res.once('drain', more);
                return;
            }
        }
        res.end();
    };
    more();
}

function drive(req, res) {
    const url = new URL(req.url, 'http://127.0.0.1');
    switch (url.pathname) {
        case '/__soak/next':
            if (url.searchParams.get('loaded') === '1') {
                state.loaded += 1;
            }
            return json(res, next());
        case '/__soak/state':
            return json(res, {...state, total: PLAN.length});
        case '/__soak/go':
            state.released = Math.max(state.released, Number(url.searchParams.get('at')));
            return json(res, state);
        case '/__soak/big':
            state.bigRequested += 1;
            return json(res, state);
        case '/__soak/groot.bin':
            return big(res);
        default:
            res.writeHead(404, {'Cache-Control': 'no-store'});
            return res.end();
    }
}

wrapServers((handler) => (req, res) => {
    if (req.url.startsWith('/__soak/')) {
        drive(req, res);
        return;
    }
    if (req.url.startsWith(DOWNLOAD)) {
        res.on('finish', () => { state.downloads += 1; });
    }
    rewriteEnd(res, (chunk) => beforeBodyEnd(chunk, SCRIPT));
    handler(req, res);
});
