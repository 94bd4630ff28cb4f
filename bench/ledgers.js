'use strict';
// Bench-only ledgers for bench/compare, loaded after bench/beacon.js and before
// the sample server. Two pages a bookkeeping window has to scroll smoothly:
//
//   /__bench/ledger/sticky   2 000 bookings in a grid (a line around every
//                            cell) with a sticky header and zebra rows
//   /__bench/ledger/plain    10 000 bookings, a plain table
//
// When KALVENTO_BENCH_LEDGER names one of them, the first sample page that
// loads goes on to it (the window's own navigation, with its session cookie).
// The ledger page scrolls itself by a fixed step on every animation frame for
// a fixed time and posts the times its own requestAnimationFrame saw to
// /__bench/ledger/result, which the beacon's event file gets as one "ledger"
// event. The ledgers are the bench's; every other request reaches the sample
// server as it was.

const path = require('path');
const {record, beforeBodyEnd, rewriteEnd, wrapServers} = require(path.join(__dirname, 'beacon.js'));

const LEDGER = process.env.KALVENTO_BENCH_LEDGER || '';
const PREFIX = '/__bench/ledger/';
const SETTLE_MS = 1000;     // after the load, before the first measured frame
const WARM_UP_FRAMES = 30;  // scrolled, not measured: the first tiles and glyphs
const MEASURE_MS = 6000;
const STEP_PX = 40;         // per frame: a brisk scroll, 2 400 px a second at 60 frames

const LEDGERS = {
    sticky: {rows: 2000, title: 'Journaal (vaste kop)', className: 'sticky'},
    plain: {rows: 10000, title: 'Journaal', className: 'plain'},
};

const DESCRIPTIONS = ['Verkoop aan Bakkerij de Vries', 'Inkoop kantoorartikelen',
                      'Huur bedrijfsruimte', 'Bankkosten', 'Betaling factuur 2024-0',
                      'Afschrijving inventaris', 'Loonkosten', 'Terugbetaling btw'];
const ACCOUNTS = ['1300 Debiteuren', '1600 Crediteuren', '4100 Huisvesting', '4900 Bankkosten',
                  '8000 Omzet', '1100 Bank', '4000 Personeel', '1800 Btw'];

function euros(cents) {
    const sign = cents < 0 ? '-' : '';
    const abs = Math.abs(cents);
    const whole = String(Math.floor(abs / 100)).replace(/\B(?=(\d{3})+(?!\d))/g, '.');
    return `${sign}\u20ac ${whole},${String(abs % 100).padStart(2, '0')}`;
}

function rows(count) {
    const out = [];
    let balance = 0;
    for (let i = 0; i < count; i += 1) {
        const amount = ((i * 7919) % 250000) - 90000;
        balance += amount;
        const day = 1 + (i % 28);
        const month = 1 + (Math.floor(i / 28) % 12);
        out.push(`<tr><td>${String(day).padStart(2, '0')}-${String(month).padStart(2, '0')}-2024</td>` +
                 `<td>${String(i + 1).padStart(6, '0')}</td>` +
                 `<td>${DESCRIPTIONS[i % DESCRIPTIONS.length]}${i % 8 === 4 ? i : ''}</td>` +
                 `<td>${ACCOUNTS[(i * 3) % ACCOUNTS.length]}</td>` +
                 `<td class="n">${amount > 0 ? euros(amount) : ''}</td>` +
                 `<td class="n">${amount < 0 ? euros(-amount) : ''}</td>` +
                 `<td class="n">${euros(balance)}</td></tr>`);
    }
    return out.join('\n');
}

const STYLE = `
body { margin: 0; font: 14px/1.4 system-ui, sans-serif; color: #1d2430; background: #fff; }
h1 { font-size: 20px; margin: 16px; }
table { border-collapse: separate; border-spacing: 0; width: calc(100% - 32px); margin: 0 16px; }
th, td { padding: 4px 10px; border-bottom: 1px solid #e3e7ee; text-align: left; white-space: nowrap; }
td.n, th.n { text-align: right; font-variant-numeric: tabular-nums; }
.sticky { border-collapse: collapse; }
.sticky th, .sticky td { border: 1px solid #d5dae3; }
.sticky thead th { position: sticky; top: 0; background: #f3f5f9; border-bottom: 2px solid #c8cfdb; }
.sticky tbody tr:nth-child(even) td { background: #f7f9fc; }
`;

// Scrolls on every frame and reports the frames' own times; the numbers stay
// in the page until the end, so the measuring adds nothing per frame but a push.
const SCRIPT = `
(() => {
    const times = [];
    let warmUp = ${WARM_UP_FRAMES};
    let start = 0;
    const frame = (now) => {
        window.scrollBy(0, ${STEP_PX});
        if (warmUp > 0) {
            warmUp -= 1;
            start = now;
        } else {
            times.push(now);
        }
        if (now - start < ${MEASURE_MS} || warmUp > 0) {
            requestAnimationFrame(frame);
            return;
        }
        const body = JSON.stringify({
            ledger: document.body.dataset.ledger,
            times,
            scrolled: window.scrollY,
            height: document.documentElement.scrollHeight,
            viewport: [window.innerWidth, window.innerHeight],
            ratio: window.devicePixelRatio,
            agent: navigator.userAgent,
        });
        fetch('${PREFIX}result', {method: 'POST', body, cache: 'no-store'});
    };
    window.addEventListener('load', () => setTimeout(() => requestAnimationFrame(frame), ${SETTLE_MS}));
})();
`;

function page(name) {
    const ledger = LEDGERS[name];
    return `<!DOCTYPE html>
<html lang="nl">
<head><meta charset="utf-8"><title>${ledger.title}</title><style>${STYLE}</style></head>
<body data-ledger="${name}">
<h1>${ledger.title}</h1>
<table class="${ledger.className}">
<thead><tr><th>Datum</th><th>Boeking</th><th>Omschrijving</th><th>Rekening</th>
<th class="n">Debet</th><th class="n">Credit</th><th class="n">Saldo</th></tr></thead>
<tbody>
${rows(ledger.rows)}
</tbody>
</table>
<script>${SCRIPT}</script>
</body>
</html>
`;
}

const pages = {};

function answer(req, res) {
    const name = req.url.slice(PREFIX.length).split('?')[0];
    if (name === 'result' && req.method === 'POST') {
        const chunks = [];
        req.on('data', (chunk) => chunks.push(chunk));
        req.on('end', () => {
            record('ledger', Buffer.concat(chunks).toString('utf8').replace(/\n/g, ' '));
            res.writeHead(204, {'Cache-Control': 'no-store'});
            res.end();
        });
        return;
    }
    if (!LEDGERS[name]) {
        res.writeHead(404, {'Cache-Control': 'no-store'});
        res.end();
        return;
    }
    pages[name] = pages[name] || page(name);
    res.writeHead(200, {'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store'});
    res.end(pages[name]);
}

// The first sample page goes on to the ledger; replace(), so no history entry
// stays behind it.
const GO_ON = LEDGERS[LEDGER]
    ? `<script>window.addEventListener('load', () => location.replace('${PREFIX}${LEDGER}'));</script>`
    : '';
let sent = false;

function withGoOn(chunk) {
    if (sent || !GO_ON) {
        return chunk;
    }
    const page = beforeBodyEnd(chunk, GO_ON);
    sent = page !== chunk;
    return page;
}

wrapServers((handler) => (req, res) => {
    if (req.url.startsWith(PREFIX)) {
        answer(req, res);
        return;
    }
    rewriteEnd(res, withGoOn);
    handler(req, res);
});
