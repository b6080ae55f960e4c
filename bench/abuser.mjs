// The abusive student of bench/server-load.mjs in a process of its own, so that its large answers are decrypted and
// parsed outside the event loop that times the other students. BENCH_ABUSER: JSON of port, ca, access and ms (how
// long to abuse). Prints what it made as one line of JSON.
import { abuseOwnAccount, student } from './load-client.mjs';

const cfg = JSON.parse(process.env.BENCH_ABUSER);
const s = new student(cfg.port, cfg.ca, 'abuser', false, 8);
s.access = cfg.access;
console.log(JSON.stringify(await abuseOwnAccount(s, performance.now() + cfg.ms)));
