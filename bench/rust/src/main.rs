//! quarn-bench's Rust regex peer. Counts the non-overlapping leftmost-first
//! matches of one pattern over one text, by the benchmark's own loop (after
//! a non-empty match the next search starts at its end, after an empty one
//! a character further on), repeats the count under the benchmark's policy
//! and prints one line:
//!
//!   ok COUNT G1SUM MEDIAN-SECONDS REPETITIONS
//!   error MESSAGE
//!
//! usage: quarn-bench-rust PATTERN-FILE TEXT-FILE SPANS(0|1) MIN-REPS
//!        MIN-SECONDS MAX-REPS CAP-SECONDS
//!
//! The pattern is the suite's common form. Its Perl classes and word
//! boundaries are read as ASCII, as the other peers read them: each is
//! rewritten to its ASCII form before compiling.

use regex::bytes::{Regex, RegexBuilder};
use std::time::Instant;

/// The ASCII meaning of a Perl class escape, outside and inside a bracket.
fn ascii_class(letter: char, in_bracket: bool) -> Option<&'static str> {
    Some(match (letter, in_bracket) {
        ('w', false) => "[[:word:]]",
        ('W', false) => "[[:^word:]]",
        ('d', false) => "[[:digit:]]",
        ('D', false) => "[[:^digit:]]",
        ('s', false) => r"[\t\n\f\r ]",
        ('S', false) => r"[^\t\n\f\r ]",
        ('b', false) => r"(?-u:\b)",
        ('B', false) => r"(?-u:\B)",
        ('w', true) => "[:word:]",
        ('W', true) => "[:^word:]",
        ('d', true) => "[:digit:]",
        ('D', true) => "[:^digit:]",
        ('s', true) => r"\t\n\f\r ",
        _ => return None,
    })
}

fn ascii_form(pattern: &str) -> String {
    let mut out = String::with_capacity(pattern.len() + 16);
    let mut chars = pattern.chars().peekable();
    let mut depth = 0usize; // bracket nesting
    while let Some(c) = chars.next() {
        match c {
            '\\' => match chars.next() {
                Some(e) => match ascii_class(e, depth > 0) {
                    Some(s) => out.push_str(s),
                    None => {
                        out.push('\\');
                        out.push(e);
                    }
                },
                None => out.push('\\'),
            },
            '[' => {
                out.push('[');
                depth += 1;
                // A leading '^' and a leading ']' belong to the bracket.
                if chars.peek() == Some(&'^') {
                    out.push(chars.next().unwrap());
                }
                if chars.peek() == Some(&']') {
                    out.push(chars.next().unwrap());
                }
                if chars.peek() == Some(&':') && depth > 1 {
                    // A POSIX class "[:name:]" inside a bracket.
                    for p in chars.by_ref() {
                        out.push(p);
                        if p == ']' {
                            break;
                        }
                    }
                    depth -= 1;
                }
            }
            ']' if depth > 0 => {
                out.push(']');
                depth -= 1;
            }
            _ => out.push(c),
        }
    }
    out
}

fn utf8_len(lead: u8) -> usize {
    match lead {
        0x00..=0x7F => 1,
        0xC0..=0xDF => 2,
        0xE0..=0xEF => 3,
        _ => 4,
    }
}

fn next_start(text: &[u8], start: usize, end: usize) -> usize {
    if end > start {
        end
    } else if end >= text.len() {
        text.len() + 1
    } else {
        end + utf8_len(text[end])
    }
}

fn count(re: &Regex, text: &[u8], spans: bool) -> (u64, u64) {
    let mut n = 0u64;
    let mut g1 = 0u64;
    let mut pos = 0usize;
    if spans {
        let mut locs = re.capture_locations();
        while pos <= text.len() {
            let m = match re.captures_read_at(&mut locs, text, pos) {
                Some(m) => m,
                None => break,
            };
            n += 1;
            if let Some((s, e)) = locs.get(1) {
                g1 += (e - s) as u64;
            }
            pos = next_start(text, m.start(), m.end());
        }
    } else {
        while pos <= text.len() {
            let m = match re.find_at(text, pos) {
                Some(m) => m,
                None => break,
            };
            n += 1;
            pos = next_start(text, m.start(), m.end());
        }
    }
    (n, g1)
}

fn run(args: &[String]) -> Result<String, String> {
    if args.len() != 8 {
        return Err("usage: quarn-bench-rust PATTERN-FILE TEXT-FILE SPANS MIN-REPS MIN-SECONDS MAX-REPS CAP".into());
    }
    let read = |p: &str| std::fs::read(p).map_err(|e| format!("{p}: {e}"));
    let pattern = String::from_utf8(read(&args[1])?).map_err(|_| "the pattern is not UTF-8".to_string())?;
    let text = read(&args[2])?;
    let number = |s: &str| s.parse::<f64>().map_err(|_| format!("not a number: {s}"));
    let spans = args[3] == "1";
    let min_reps = number(&args[4])? as usize;
    let min_seconds = number(&args[5])?;
    let max_reps = (number(&args[6])? as usize).max(1);
    let cap = number(&args[7])?;

    let re = RegexBuilder::new(&ascii_form(&pattern))
        .size_limit(256 << 20)
        .dfa_size_limit(256 << 20)
        .build()
        .map_err(|e| format!("Rust regex: {}", e.to_string().lines().last().unwrap_or("")))?;

    let start = Instant::now();
    let mut times = Vec::new();
    let mut first = None;
    for rep in 0..max_reps {
        let t0 = Instant::now();
        let tally = count(&re, &text, spans);
        let took = t0.elapsed().as_secs_f64();
        match first {
            None => first = Some(tally),
            Some(f) if f != tally => return Err("repetitions disagree on the count".into()),
            _ => {}
        }
        times.push(took);
        let elapsed = start.elapsed().as_secs_f64();
        if rep + 1 >= min_reps && elapsed >= min_seconds {
            break;
        }
        if elapsed + took > cap * 0.9 {
            break;
        }
    }
    times.sort_by(|a, b| a.partial_cmp(b).unwrap());
    let k = times.len();
    let median = if k % 2 == 1 { times[k / 2] } else { (times[k / 2 - 1] + times[k / 2]) / 2.0 };
    let (n, g1) = first.unwrap();
    Ok(format!("ok {n} {g1} {median:e} {k}"))
}

fn main() {
    let args: Vec<String> = std::env::args().collect();
    match run(&args) {
        Ok(line) => println!("{line}"),
        Err(message) => println!("error {}", message.replace('\n', " ")),
    }
}
