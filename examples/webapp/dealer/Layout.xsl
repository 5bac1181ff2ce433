<?xml version="1.0" encoding="UTF-8"?>
<!-- The frame every page of the dealer shares: head, header and footer around its body. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:template name="page">
    <xsl:param name="title"/>
    <xsl:param name="body"/>
    <html lang="en">
      <head>
        <meta charset="utf-8"/>
        <title><xsl:value-of select="$title"/> - Garage du Port</title>
        <style>
          body { font-family: sans-serif; margin: 2em auto; max-width: 48em; color: #222; }
          header a { color: inherit; text-decoration: none; }
          table { border-collapse: collapse; }
          th, td { text-align: left; padding: 0.2em 1em 0.2em 0; }
          .note { border-left: 3px solid #ccc; padding-left: 0.8em; margin: 0.6em 0; }
          .error { color: #a00; }
          form label { display: block; margin-top: 0.5em; }
          #logout-form { display: inline; }
          #pages .page { margin-right: 0.6em; }
          nav#staff a { margin-right: 0.8em; }
        </style>
      </head>
      <body>
        <header>
          <h1><a href="/">Garage du Port</a></h1>
          <xsl:call-template name="staff-bar"/>
        </header>
        <main><xsl:copy-of select="$body"/></main>
        <footer><p><small>Served by XMLServer from the dealer's SQLite database.</small></p></footer>
      </body>
    </html>
  </xsl:template>

  <!-- Who is logged in, with the staff's pages; a visitor gets the login link, which brings
       the visitor back to the page of the request. -->
  <xsl:template name="staff-bar">
    <xsl:variable name="params" select="/document/ZOLT_Params"/>
    <nav id="staff">
      <xsl:choose>
        <xsl:when test="$params/ZOLT_Authenticated = '1'">
          <span id="staff-user"><xsl:value-of select="$params/ZOLT_UserName"/></span>
          <xsl:text> (</xsl:text><span id="staff-language"><xsl:call-template name="language"/></span><xsl:text>) </xsl:text>
          <a id="profile-link" href="/ZOLT_FormProfile">Profile</a>
          <a id="password-link" href="/ZOLT_FormChangePwd">Password</a>
          <a id="calendar-link" href="/ZOLT_Calendar">Calendar</a>
          <form id="logout-form" method="post" action="/ZOLT_Logout"><button id="logout-link" type="submit">Log out</button></form>
        </xsl:when>
        <xsl:otherwise>
          <a id="login-link" href="/ZOLT_FormLogin">Staff login</a>
        </xsl:otherwise>
      </xsl:choose>
    </nav>
  </xsl:template>

  <!-- The language of the member's profile, else the application's. -->
  <xsl:template name="language">
    <xsl:choose>
      <xsl:when test="string(/document/ZOLT_Profile/ZOLT_Language)">
        <xsl:value-of select="/document/ZOLT_Profile/ZOLT_Language"/>
      </xsl:when>
      <xsl:otherwise><xsl:value-of select="/document/ZOLT_Params/ZOLT_Language"/></xsl:otherwise>
    </xsl:choose>
  </xsl:template>
</xsl:stylesheet>
