// Runs every test of the public HTTP cache test suite (http-cache-tests)
// through the proxy and checks the outcome against passing.txt.
//
//   node run_suite.mjs --proxy http://127.0.0.1:3128 --origin http://127.0.0.1:8000 \
//        --results results.json [--passing passing.txt]
//
// The origin is the suite's own server (server/server.mjs). Only the requests
// of the tests go through the proxy; the suite's set-up (PUT /config/...) and
// its read-back of what the origin saw (GET /state/...) go to the origin
// directly, so that they measure nothing of the proxy.
//
// Exit status: 0 when every test of the list passed, 1 when one did not (each
// is named), 2 on bad arguments or a broken run.
import fs from 'fs'
import fetch from 'node-fetch'
import { HttpProxyAgent } from 'http-proxy-agent'
import { runTests, getResults } from 'http-cache-tests/client/runner.mjs'
import suites from 'http-cache-tests/tests/index.mjs'
import { tally } from './counting.mjs'

// Long enough for a server built with sanitizers under load; a fetch that
// takes longer fails its test instead of stalling the run.
const fetchTimeoutMs = 30000
// The whole run, its pauses included, takes well under a minute normally.
const runTimeoutMs = 240000

function parseArguments (argv) {
  const options = {}
  for (let i = 0; i < argv.length; i += 2) {
    const name = argv[i]
    const value = argv[i + 1]
    if (!['--proxy', '--origin', '--results', '--passing'].includes(name) || value === undefined) {
      return null
    }
    options[name.slice(2)] = value
  }
  if (!options.proxy || !options.origin || !options.results) return null
  return options
}

// The test ids of the list: one a line, '#' starts a comment.
function readList (path) {
  return fs.readFileSync(path, 'utf8').split('\n')
    .map(line => line.replace(/#.*/, '').trim())
    .filter(line => line !== '')
}

function describe (result) {
  if (result === undefined) return 'not run'
  if (result === true) return 'passed'
  return result.join(': ')
}

async function main () {
  const options = parseArguments(process.argv.slice(2))
  if (options === null) {
    console.error('usage: run_suite.mjs --proxy URL --origin URL --results FILE [--passing FILE]')
    return 2
  }
  const origin = options.origin.replace(/\/+$/, '')
  const agent = new HttpProxyAgent(options.proxy)
  const testPrefix = origin + '/test/'
  const throughProxy = (url, init) => {
    const viaProxy = String(url).startsWith(testPrefix)
    return fetch(url, { ...init, agent: viaProxy ? agent : undefined, timeout: fetchTimeoutMs })
  }

  await runTests(suites, throughProxy, false, origin)
  const results = getResults()
  fs.writeFileSync(options.results, JSON.stringify(results, null, 2) + '\n')

  const kinds = tally(suites, results)
  for (const kind of ['required', 'optimal']) {
    console.log(`${kind}: ${kinds[kind].passed.length} of ${kinds[kind].counted.length} passed`)
  }
  if (!options.passing) return 0

  const required = kinds.required
  const listed = readList(options.passing)
  const listedSet = new Set(listed)
  const passed = new Set(required.passed)
  const counted = new Set(required.counted)
  let failures = 0
  for (const id of listed) {
    if (!counted.has(id)) {
      console.log(`FAILED ${id}: listed, but not a required test of the suite`)
      ++failures
    } else if (!passed.has(id)) {
      console.log(`FAILED ${id}: ${describe(results[id])}`)
      ++failures
    }
  }
  for (const id of required.passed) {
    if (!listedSet.has(id)) console.log(`passes, not yet listed (add it to the list): ${id}`)
  }
  console.log(`${listed.length - failures} of ${listed.length} listed tests passed`)
  return failures === 0 ? 0 : 1
}

setTimeout(() => {
  console.error(`the suite did not finish within ${runTimeoutMs / 1000} s`)
  process.exit(2)
}, runTimeoutMs)

// Exits at once: kept-alive sockets must not hold the run open.
main().then(status => {
  process.exit(status)
}, error => {
  console.error(error)
  process.exit(2)
})
